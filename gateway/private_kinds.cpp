// The kinds operation of tavlin_private: the kind table's names, numbers,
// default kind and one-band texts for the M front end, which lists no kind
// of its own.
#include <cstdint>
#include <string>
#include <vector>

#include "host_layer.h"
#include "private_operations.h"
#include "tavlin/kinds.h"

namespace {

enum KindsOutputPosition {
    kinds_output_names,
    kinds_output_numbers,
    kinds_output_choices,
    kinds_output_front_end_kind,
    kinds_output_one_band_notes,
    kinds_output_count
};

}  // namespace

void kinds_operation(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    (void)prhs;
    if (nrhs != 0 || nlhs > kinds_output_count) {
        raise_error("TAVLIN:arguments", "tavlin_private('kinds') takes no more inputs and gives at most 5 outputs.");
    }
    const int32_t count = tavlin::kind_count();
    // Everything is read before the first host array is made, so a host
    // error in what follows leaves nothing of this function's behind but
    // what the host reclaims.
    char choices[256];
    std::vector<const char*> names, notes;
    {
        const std::string text = tavlin::kind_choices();
        const size_t length = text.copy(choices, sizeof choices - 1);
        choices[length] = '\0';
        for (int32_t kind = 1; kind <= count; ++kind) {
            names.push_back(tavlin::kind_name(kind));
            const char* note = tavlin::kind_one_band_note(kind);
            notes.push_back(note != nullptr ? note : "");
        }
    }
    mxArray* outputs[kinds_output_count] = {};
    outputs[kinds_output_names] = mxCreateCharMatrixFromStrings(static_cast<mwSize>(count), names.data());
    outputs[kinds_output_numbers] = mxCreateDoubleMatrix(1, static_cast<mwSize>(count), mxREAL);
    outputs[kinds_output_choices] = mxCreateString(choices);
    outputs[kinds_output_front_end_kind] = mxCreateDoubleScalar(tavlin::front_end_kind());
    outputs[kinds_output_one_band_notes] = mxCreateCharMatrixFromStrings(static_cast<mwSize>(count), notes.data());
    double* numbers = mxGetPr(outputs[kinds_output_numbers]);
    for (int32_t k = 0; k < count; ++k) numbers[k] = k + 1;
    const int given = nlhs < 1 ? 1 : nlhs;
    for (int i = 0; i < kinds_output_count; ++i) {
        if (i < given) {
            plhs[i] = outputs[i];
        } else {
            mxDestroyArray(outputs[i]);
        }
    }
}
