// The argument-count errors of the TAVLIN function. Their texts and the
// identifier are part of the module's interface, word for word (the grammar
// of the first included): callers match on them, so they never change.
// The tests read them from here.
#ifndef TAVLIN_GATEWAY_COUNT_ERRORS_H
#define TAVLIN_GATEWAY_COUNT_ERRORS_H

constexpr const char* too_few_inputs_message = "At least 4 argument is required.";
constexpr const char* too_many_inputs_message = "Too many input arguments.";
constexpr const char* output_count_identifier = "SLIC:nlhs";
constexpr const char* output_count_message =
    "Four outputs required, a labels, the number of labels and the seed positions.";

#endif
