// Entry point of tavlin_private, the one private MEX file behind the M front
// ends (tavlin_superpixels, tavlin_superpixel_features and the measures): the
// first input names the operation, and each operation is a function of its
// own (private_operations.h).
#include <cstring>
#include <initializer_list>

#include "host_layer.h"
#include "mex.h"
#include "private_operations.h"

namespace {

bool is_feature_operation(const char* name) {
    for (const char* operation : {"features", "undersegmentation", "recall", "compactness"}) {
        if (std::strcmp(name, operation) == 0) return true;
    }
    return false;
}

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    char name[32] = {0};
    if (nrhs >= 1 && mxIsChar(prhs[0])) mxGetString(prhs[0], name, sizeof name);
    if (std::strcmp(name, "segment") == 0) {
        segment_operation(nlhs, plhs, nrhs - 1, prhs + 1);
    } else if (std::strcmp(name, "hierarchy") == 0) {
        hierarchy_operation(nlhs, plhs, nrhs - 1, prhs + 1);
    } else if (std::strcmp(name, "kinds") == 0) {
        kinds_operation(nlhs, plhs, nrhs - 1, prhs + 1);
    } else if (is_feature_operation(name)) {
        // The features and the measures: their own file reads the name too.
        features_operation(nlhs, plhs, nrhs, prhs);
    } else {
        raise_error("TAVLIN:arguments",
                    "tavlin_private needs an operation: 'segment', 'features', 'undersegmentation', 'recall', "
                    "'compactness', 'hierarchy' or 'kinds'.");
    }
}
