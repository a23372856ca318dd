// The kinds operation of tavlin_private: the kind table's names and numbers
// for the M front end, which lists no kind of its own.
#include <cstdint>
#include <string>

#include "host_layer.h"
#include "private_operations.h"
#include "../engine/distance_kinds.h"

void kinds_operation(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    (void)prhs;
    if (nrhs != 0 || nlhs > 6) {
        raise_error("TAVLIN:arguments", "tavlin_private('kinds') takes no more inputs and gives at most 6 outputs.");
    }
    const char* names[kind_count];
    const char* accepted[kind_count * kind_name_limit];
    double accepted_kinds[kind_count * kind_name_limit];
    int32_t accepted_count = 0;
    for (int32_t k = 0; k < kind_count; ++k) {
        const DistanceKindInfo& kind = distance_kinds[k];
        names[k] = kind.name;
        accepted[accepted_count] = kind.name;
        accepted_kinds[accepted_count++] = kind.number;
        for (const char* alias : kind.aliases) {
            if (alias == nullptr) continue;
            accepted[accepted_count] = alias;
            accepted_kinds[accepted_count++] = kind.number;
        }
    }
    // The choices' text is copied before any host array is made, so a host
    // error in what follows leaves no std::string behind.
    char choices[256];
    const std::string text = distance_kind_choices();
    text.copy(choices, sizeof choices - 1);
    choices[text.size() < sizeof choices - 1 ? text.size() : sizeof choices - 1] = '\0';

    plhs[0] = mxCreateCharMatrixFromStrings(kind_count, names);
    if (nlhs > 1) {
        plhs[1] = mxCreateDoubleMatrix(1, kind_count, mxREAL);
        double* numbers = mxGetPr(plhs[1]);
        for (int32_t k = 0; k < kind_count; ++k) numbers[k] = distance_kinds[k].number;
    }
    if (nlhs > 2) plhs[2] = mxCreateCharMatrixFromStrings(accepted_count, accepted);
    if (nlhs > 3) {
        plhs[3] = mxCreateDoubleMatrix(accepted_count, 1, mxREAL);
        double* kinds = mxGetPr(plhs[3]);
        for (int32_t i = 0; i < accepted_count; ++i) kinds[i] = accepted_kinds[i];
    }
    if (nlhs > 4) plhs[4] = mxCreateString(choices);
    if (nlhs > 5) {
        plhs[5] = mxCreateDoubleMatrix(1, kind_count, mxREAL);
        double* blind = mxGetPr(plhs[5]);
        for (int32_t k = 0; k < kind_count; ++k) blind[k] = distance_kinds[k].one_band_note != nullptr ? 1.0 : 0.0;
    }
}
