// The kinds operation of tavlin_private: the kind table's names and numbers
// for the M front end, which lists no kind of its own.
#include <cstdint>
#include <string>
#include <vector>

#include "host_layer.h"
#include "private_operations.h"
#include "tavlin/kinds.h"

void kinds_operation(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    (void)prhs;
    if (nrhs != 0 || nlhs > 6) {
        raise_error("TAVLIN:arguments", "tavlin_private('kinds') takes no more inputs and gives at most 6 outputs.");
    }
    const int32_t count = tavlin::kind_count();
    // Everything is read before the first host array is made, so a host
    // error in what follows leaves nothing of this function's behind but
    // what the host reclaims.
    char choices[256];
    std::vector<const char*> names, accepted;
    std::vector<double> accepted_kinds;
    {
        const std::string text = tavlin::kind_choices();
        const size_t length = text.copy(choices, sizeof choices - 1);
        choices[length] = '\0';
        for (int32_t kind = 1; kind <= count; ++kind) {
            names.push_back(tavlin::kind_name(kind));
            accepted.push_back(tavlin::kind_name(kind));
            accepted_kinds.push_back(kind);
            for (int32_t i = 0; tavlin::kind_alias(kind, i) != nullptr; ++i) {
                accepted.push_back(tavlin::kind_alias(kind, i));
                accepted_kinds.push_back(kind);
            }
        }
    }
    const mwSize accepted_count = static_cast<mwSize>(accepted.size());
    mxArray* outputs[6] = {};
    outputs[0] = mxCreateCharMatrixFromStrings(static_cast<mwSize>(count), names.data());
    outputs[1] = mxCreateDoubleMatrix(1, static_cast<mwSize>(count), mxREAL);
    outputs[2] = mxCreateCharMatrixFromStrings(accepted_count, accepted.data());
    outputs[3] = mxCreateDoubleMatrix(accepted_count, 1, mxREAL);
    outputs[4] = mxCreateString(choices);
    outputs[5] = mxCreateDoubleMatrix(1, static_cast<mwSize>(count), mxREAL);
    double* numbers = mxGetPr(outputs[1]);
    double* blind = mxGetPr(outputs[5]);
    for (int32_t k = 0; k < count; ++k) {
        numbers[k] = k + 1;
        blind[k] = tavlin::kind_one_band_note(k + 1) != nullptr ? 1.0 : 0.0;
    }
    double* kinds = mxGetPr(outputs[3]);
    for (mwSize i = 0; i < accepted_count; ++i) kinds[i] = accepted_kinds[i];
    const int given = nlhs < 1 ? 1 : nlhs;
    for (int i = 0; i < 6; ++i) {
        if (i < given) {
            plhs[i] = outputs[i];
        } else {
            mxDestroyArray(outputs[i]);
        }
    }
}
