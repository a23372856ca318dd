/* The stand-in host's extension interface: the host operations TAVLIN uses,
 * under their standard names, so the module builds and is tested without a
 * real host. Arrays are opaque; tests build and inspect them through
 * standin_host.h. */
#ifndef TAVLIN_STANDIN_MEX_H
#define TAVLIN_STANDIN_MEX_H

#include <stddef.h>

typedef struct standin_array mxArray;
typedef size_t mwSize;
typedef size_t mwIndex;

typedef enum {
    mxUNKNOWN_CLASS = 0,
    mxCELL_CLASS = 1,
    mxSTRUCT_CLASS = 2,
    mxLOGICAL_CLASS = 3,
    mxCHAR_CLASS = 4,
    mxVOID_CLASS = 5,
    mxDOUBLE_CLASS = 6,
    mxSINGLE_CLASS = 7,
    mxINT8_CLASS = 8,
    mxUINT8_CLASS = 9,
    mxINT16_CLASS = 10,
    mxUINT16_CLASS = 11,
    mxINT32_CLASS = 12,
    mxUINT32_CLASS = 13,
    mxINT64_CLASS = 14,
    mxUINT64_CLASS = 15,
    mxFUNCTION_CLASS = 16
} mxClassID;

typedef enum { mxREAL = 0, mxCOMPLEX = 1 } mxComplexity;
typedef bool mxLogical;

#ifdef __cplusplus
extern "C" {
#endif

/* Reading arrays. */
double mxGetScalar(const mxArray* array);
void* mxGetData(const mxArray* array);
double* mxGetPr(const mxArray* array);
size_t mxGetNumberOfElements(const mxArray* array);
size_t mxGetM(const mxArray* array);
size_t mxGetN(const mxArray* array);
mxClassID mxGetClassID(const mxArray* array);
int mxIsDouble(const mxArray* array);
int mxIsNumeric(const mxArray* array);
int mxIsLogical(const mxArray* array);
int mxIsComplex(const mxArray* array);
int mxIsSparse(const mxArray* array);
int mxIsEmpty(const mxArray* array);
int mxIsChar(const mxArray* array);
/* Arrays have two dimensions, or three (a cube). */
mwSize mxGetNumberOfDimensions(const mxArray* array);
const mwSize* mxGetDimensions(const mxArray* array);
int mxGetString(const mxArray* array, char* out, mwSize length);

/* Creating arrays; the caller owns them until they sit in an output slot. */
mxArray* mxCreateNumericMatrix(mwSize rows, mwSize columns, mxClassID class_id, mxComplexity complexity);
mxArray* mxCreateDoubleMatrix(mwSize rows, mwSize columns, mxComplexity complexity);
mxArray* mxCreateDoubleScalar(double value);
mxArray* mxCreateString(const char* text);
mxArray* mxCreateCharMatrixFromStrings(mwSize rows, const char** texts);
void mxDestroyArray(mxArray* array);

/* The host allocator. */
void* mxMalloc(mwSize bytes);
void mxFree(void* block);

/* Errors: raised in the host, never returning. */
void mexErrMsgTxt(const char* message);
void mexErrMsgIdAndTxt(const char* identifier, const char* format, ...);

/* The module's entry point. */
void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

#ifdef __cplusplus
}
#endif

#endif
