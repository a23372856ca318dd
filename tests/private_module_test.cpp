// tavlin_private's dispatch and its kinds operation through the stand-in
// host: the M front end's names, numbers, default kind, one-band texts and
// error text come from the kind table, the error texts users see are those
// of the table's four kinds, and an unknown operation is refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/kinds/distance_kind_texts.h"
#include "engine/kinds/distance_kinds.h"
#include "standin_host.h"
#include "tavlin/kinds.h"
#include "tavlin/segment.h"

namespace {

// The rows of a char matrix, trailing blanks dropped (as cellstr reads them).
std::vector<std::string> rows_of(const mxArray* text) {
    const std::vector<double> codes = standin::values_of(text);
    const size_t rows = mxGetM(text), columns = mxGetN(text);
    std::vector<std::string> out(rows);
    for (size_t r = 0; r < rows; ++r) {
        for (size_t c = 0; c < columns; ++c) out[r] += static_cast<char>(codes[c * rows + r]);
        out[r].erase(out[r].find_last_not_of(' ') + 1);
    }
    return out;
}

std::string error_identifier(std::vector<mxArray*> inputs) {
    mxArray* outputs[1] = {};
    std::string identifier;
    try {
        standin::call_module(1, outputs, static_cast<int>(inputs.size()), const_cast<const mxArray**>(inputs.data()));
        mxDestroyArray(outputs[0]);
    } catch (const standin::HostError& e) {
        identifier = e.identifier;
    }
    for (mxArray* a : inputs) mxDestroyArray(a);
    return identifier;
}

}  // namespace

TEST(PrivateModule, KindsAreTheKindTable) {
    mxArray* name = standin::make_text("kinds");
    mxArray* out[5] = {};
    standin::call_module(5, out, 1, const_cast<const mxArray**>(&name));
    std::vector<std::string> table, notes;
    std::vector<double> numbers;
    for (const DistanceKindInfo& kind : distance_kinds) {
        table.push_back(kind.name);
        numbers.push_back(kind.number);
        notes.push_back(kind.one_band_note != nullptr ? kind.one_band_note : "");
    }
    EXPECT_EQ(rows_of(out[0]), table);
    EXPECT_EQ(standin::values_of(out[1]), numbers);
    EXPECT_EQ(rows_of(out[2]), std::vector<std::string>{distance_kind_choices()});
    EXPECT_EQ(standin::values_of(out[3]), std::vector<double>{front_end_default_kind});
    EXPECT_EQ(rows_of(out[4]), notes);
    EXPECT_EQ(notes[0], "") << "only the Euclidean distance tells one-band pixels apart";
    for (size_t k = 1; k < notes.size(); ++k) EXPECT_NE(notes[k], "") << table[k];
    for (mxArray* a : out) mxDestroyArray(a);
    mxDestroyArray(name);
    EXPECT_EQ(standin::live_arrays(), 0u);
}

// The two default kinds are the documented ones: the front ends' the
// spectral angle, an engine request's and the C interface's the Euclidean
// distance; each host reads its own from the table.
TEST(PrivateModule, DefaultKindsAreTheDocumentedOnes) {
    EXPECT_EQ(tavlin::front_end_kind(), 2);
    EXPECT_STREQ(tavlin::kind_name(tavlin::front_end_kind()), "sam");
    EXPECT_EQ(tavlin::request_kind(), 1);
    EXPECT_EQ(tavlin::SegmentOptions().kind, tavlin::request_kind());
}

// The texts made from the table are the ones the front ends have always
// given for these four kinds.
TEST(PrivateModule, KindTextsAreTheFrontEndsTexts) {
    EXPECT_EQ(distance_kind_choices(), "'euclidean', 'sam', 'sid', 'sidtan' or 1 to 4");
    EXPECT_EQ(distance_kind_numbers(), "1 (Euclidean), 2 (spectral angle), 3 (spectral information divergence) or "
                                       "4 (divergence times the tangent of the angle)");
}

TEST(PrivateModule, NamesAreFoundInAnyCase) {
    for (const DistanceKindInfo& kind : distance_kinds) {
        EXPECT_EQ(find_distance_kind_named(kind.name), &kind);
        std::string upper = kind.name;
        for (char& c : upper) c = static_cast<char>(c - 'a' + 'A');
        EXPECT_EQ(find_distance_kind_named(upper.c_str()), &kind) << upper;
    }
    for (const char* unknown : {"", "sa", "samx", "sid tan", "euclidean "}) {
        EXPECT_EQ(find_distance_kind_named(unknown), nullptr) << unknown;
    }
}

TEST(PrivateModule, RefusesAnUnknownOrMissingOperationAndBadKindsCalls) {
    EXPECT_EQ(error_identifier({}), "TAVLIN:arguments");
    EXPECT_EQ(error_identifier({standin::make_scalar(1)}), "TAVLIN:arguments");
    EXPECT_EQ(error_identifier({standin::make_text("segmentation")}), "TAVLIN:arguments");
    EXPECT_EQ(error_identifier({standin::make_text("kinds"), standin::make_scalar(1)}), "TAVLIN:arguments");
    {
        mxArray* name = standin::make_text("kinds");
        mxArray* out[6] = {};
        EXPECT_THROW(standin::call_module(6, out, 1, const_cast<const mxArray**>(&name)), standin::HostError);
        mxDestroyArray(name);
    }
    EXPECT_EQ(standin::live_arrays(), 0u);
}
