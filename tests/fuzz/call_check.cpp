#include "call_check.h"

#include <cmath>
#include <cstdint>
#include <exception>
#include <sstream>
#include <vector>

#include "gateway/count_errors.h"
#include "standin_host.h"

namespace {

const char* const at_least_message = too_few_inputs_message;
const char* const too_many_message = too_many_inputs_message;
const char* const four_outputs_message = output_count_message;

// The count error a call must raise, or nullptr when the counts are right and
// only an input error (or none) can follow. Sets the message to expect, or
// nullptr when only the identifier is fixed.
const char* expected_count_error(const DecodedCall& call, const char*& message) {
    message = nullptr;
    if (call.nrhs < 4) {
        message = at_least_message;
        return "";
    }
    if (call.nrhs > 8) {
        message = too_many_message;
        return "";
    }
    if (call.nlhs != 4) {
        message = four_outputs_message;
        return output_count_identifier;
    }
    if (call.nrhs < 8) return "TAVLIN:nrhs";
    return nullptr;
}

bool is_input_error(const std::string& id) {
    return id == "TAVLIN:input" || id == "TAVLIN:image" || id == "TAVLIN:kind";
}

std::string check_error(const DecodedCall& call, const standin::HostError& error,
                        const std::vector<mxArray*>& slots) {
    std::ostringstream fault;
    const std::string id = error.identifier;
    const bool out_of_memory = id == standin::out_of_memory_identifier;
    const char* message = nullptr;
    const char* count_id = expected_count_error(call, message);
    if (count_id != nullptr) {
        if (id != count_id || (message != nullptr && error.what() != std::string(message))) {
            fault << "nrhs " << call.nrhs << " nlhs " << call.nlhs << " must raise [" << count_id << "] "
                  << (message ? message : "") << ", got [" << id << "] " << error.what();
            return fault.str();
        }
    } else if (!is_input_error(id) && !out_of_memory) {
        fault << "unknown host error [" << id << "] " << error.what();
        return fault.str();
    }
    if (std::string(error.what()).empty()) return "host error with an empty message";
    if (!out_of_memory && (standin::reclaimed_blocks() != 0 || standin::reclaimed_arrays() != 0)) {
        fault << "[" << id << "] raised with " << standin::reclaimed_blocks() << " blocks and "
              << standin::reclaimed_arrays() << " arrays of the call still live";
        return fault.str();
    }
    for (mxArray* slot : slots) {
        if (slot != nullptr) return "an output was created before the error [" + id + "]";
    }
    return "";
}

bool is_row(const mxArray* array, mxClassID class_id, size_t columns) {
    return mxGetClassID(array) == class_id && !mxIsComplex(array) && !mxIsSparse(array) && mxGetM(array) == 1 &&
           mxGetN(array) == columns;
}

bool in_range_or_nan(double v, double high) { return std::isnan(v) || (v >= 1.0 && v <= high); }

std::string check_outputs(const DecodedCall& call, const std::vector<mxArray*>& slots) {
    std::ostringstream fault;
    if (call.nrhs != 8 || call.nlhs != 4) {
        fault << "returned for nrhs " << call.nrhs << " nlhs " << call.nlhs;
        return fault.str();
    }
    for (int i = 0; i < 4; ++i) {
        if (slots[i] == nullptr) {
            fault << "output " << i + 1 << " missing";
            return fault.str();
        }
    }
    const double H = std::trunc(mxGetScalar(call.inputs[1]));
    const double W = std::trunc(mxGetScalar(call.inputs[2]));
    const size_t N = static_cast<size_t>(W) * static_cast<size_t>(H);
    if (!is_row(slots[0], mxINT32_CLASS, N)) return "labels are not a 1 x width*height int32 row";
    if (!is_row(slots[1], mxINT32_CLASS, 1)) return "label count is not a 1 x 1 int32";
    const int32_t L = *static_cast<const int32_t*>(mxGetData(slots[1]));
    if (L < 0 || static_cast<size_t>(L) > N) {
        fault << "label count " << L << " outside 0 .. " << N;
        return fault.str();
    }
    const size_t positions = static_cast<size_t>(L);
    if (!is_row(slots[2], mxDOUBLE_CLASS, positions) || !is_row(slots[3], mxDOUBLE_CLASS, positions)) {
        return "seed positions are not two 1 x label_count double rows";
    }
    // Labels run 1 .. L (0 for a pixel no seed claimed, or for every pixel when
    // no seed was placed and L is 0).
    const int32_t highest = L;
    const int32_t* labels = static_cast<const int32_t*>(mxGetData(slots[0]));
    for (size_t p = 0; p < N; ++p) {
        if (labels[p] < 0 || labels[p] > highest) {
            fault << "label " << labels[p] << " of pixel " << p << " outside 0 .. " << highest;
            return fault.str();
        }
    }
    const double* x = static_cast<const double*>(mxGetData(slots[2]));
    const double* y = static_cast<const double*>(mxGetData(slots[3]));
    for (size_t i = 0; i < positions; ++i) {
        if (!in_range_or_nan(x[i], W) || !in_range_or_nan(y[i], H)) {
            fault << "seed " << i << " at (" << x[i] << ", " << y[i] << ") outside the image";
            return fault.str();
        }
    }
    return "";
}

}  // namespace

CallVerdict run_checked_call(const DecodedCall& call) {
    CallVerdict verdict;
    const size_t arrays_before = standin::live_arrays();
    if (standin::live_blocks() != 0) {
        verdict.fault = "blocks live before the call";
        return verdict;
    }
    // A host passes at least one output slot, even when no output is requested.
    std::vector<mxArray*> slots(call.nlhs > 0 ? call.nlhs : 1, nullptr);
    try {
        standin::call_module(call.nlhs, slots.data(), call.nrhs, const_cast<const mxArray**>(call.inputs.data()));
        verdict.returned = true;
        verdict.fault = check_outputs(call, slots);
        for (mxArray*& slot : slots) {
            mxDestroyArray(slot);
            slot = nullptr;
        }
    } catch (const standin::HostError& error) {
        verdict.identifier = error.identifier;
        verdict.message = error.what();
        verdict.fault = check_error(call, error, slots);
    } catch (const std::exception& error) {
        verdict.fault = std::string("C++ exception out of the module: ") + error.what();
        return verdict;
    }
    if (verdict.fault.empty() && standin::live_blocks() != 0) {
        std::ostringstream fault;
        fault << standin::live_blocks() << " blocks (" << standin::live_bytes() << " bytes) left in the ledger";
        verdict.fault = fault.str();
    }
    if (verdict.fault.empty() && standin::live_arrays() != arrays_before) {
        verdict.fault = "arrays left behind by the call";
    }
    return verdict;
}
