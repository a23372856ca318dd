// A stripe of the scene for the striped mode of tavlin/_tiled_stripes.py
// (tavlin/stripes.h): private entries, whose arguments the front end has
// checked; checked again here so that no call reads outside an array.
#include "stripe_functions.h"

#include <pybind11/numpy.h>

#include <cstdint>

#include "tavlin/stripes.h"
#include "numpy_bridge.h"
#include "tile_functions.h"

namespace py = pybind11;

namespace {

// These types make pybind11 hand over a C-contiguous array of the exact element type, converting
// into a new one when needed. That is why data() can be read below as one flat run without
// strides.
typedef py::array_t<double, py::array::c_style | py::array::forcecast> Doubles;
typedef py::array_t<int64_t, py::array::c_style | py::array::forcecast> Numbers;

// A stripe open on this process, with the arrays it reads in place.
class Stripe {
public:
    // Takes ownership of the engine's stripe. The array members hold references to the numpy
    // objects, which keeps their buffers alive for as long as the engine may read them.
    Stripe(tavlin::SceneStripe* stripe, py::array cube, py::array mask, int32_t bands)
        : stripe_(stripe), cube_(std::move(cube)), mask_(std::move(mask)), bands_(bands) {}
    // A destructor's body runs before the members are destroyed, so the stripe is closed while its
    // arrays still exist.
    ~Stripe() { tavlin::close_stripe(stripe_); }
    // A copy would hold the same pointer and close the stripe a second time.
    Stripe(const Stripe&) = delete;
    Stripe& operator=(const Stripe&) = delete;

    tavlin::SceneStripe& stripe() { return *stripe_; }
    int32_t bands() const { return bands_; }
    int64_t rows() const { return cube_.shape(0); }
    int64_t cols() const { return cube_.shape(1); }

private:
    tavlin::SceneStripe* stripe_;
    py::array cube_;
    py::array mask_;
    int32_t bands_;
};

// Only the total size is compared, not the shape: 3 seeds with 4 bands need 12 entries, whether
// they come flat or as 3 x 4.
void check_count(const py::array& array, int64_t count, int64_t per_seed, const char* what) {
    if (array.size() != count * per_seed) throw py::value_error(std::string(what) + " must hold an entry for every seed.");
}

// Opens the stripe in the engine, wraps it with its arrays in a Stripe, and copies the grid seeds
// out for Python. Later calls work on that same Stripe, so the labels and sums of an assignment
// carry over between them.
py::tuple open_stripe(const py::array& cube, int64_t origin_col, const py::dict& plan_dict, const py::object& mask,
                      const py::object& nodata, int32_t threads) {
    const tavlin::ScenePlan plan = plan_of(plan_dict);
    if (threads < 0) throw py::value_error("threads must be 0 (automatic) or a positive whole number.");
    tavlin::StripeRequest request;
    request.stripe = cube_source(cube);
    py::array mask_array;
    // window_mask is given mask_array to fill, and the Stripe keeps that array as it keeps the
    // cube.
    request.mask = window_mask(mask, request.stripe, mask_array);
    request.has_nodata = !nodata.is_none();
    // Without a nodata value the 0.0 is only a filler; has_nodata tells the engine whether to look
    // at it.
    request.nodata = request.has_nodata ? nodata.cast<double>() : 0.0;
    request.origin_col = origin_col;
    request.threads = threads;
    tavlin::StripeStart start;
    {
        py::gil_scoped_release released;
        tavlin::open_stripe(request, plan, scratch_allocator(), start);
    }
    if (start.status != tavlin::status_ok) raise_status_error(start.status, start.message, 0.0, request.stripe.bands);
    const int32_t B = request.stripe.bands;
    // From here on the stripe has an owner, so an exception while the seed arrays are built closes
    // it. The status check comes first because start.stripe is used only after success.
    std::unique_ptr<Stripe> held(new Stripe(start.stripe, cube, mask_array, B));
    const py::ssize_t n = static_cast<py::ssize_t>(start.seed_count);
    Numbers grid(n);
    Doubles row(n), col(n);
    Doubles spectra({n, static_cast<py::ssize_t>(B)});
    for (py::ssize_t k = 0; k < n; ++k) {
        grid.mutable_data()[k] = start.grid_number[k];
        row.mutable_data()[k] = start.seed_row[k];
        col.mutable_data()[k] = start.seed_col[k];
    }
    // The spectra lie seed after seed with B values each, which is already the n x B row order of
    // the numpy array, so one flat copy is enough. The product is formed in 64 bits.
    std::copy(start.seed_spectra, start.seed_spectra + static_cast<int64_t>(n) * B, spectra.mutable_data());
    py::dict seeds;
    seeds["grid"] = grid;
    seeds["row"] = row;
    seeds["col"] = col;
    seeds["spectra"] = spectra;
    // release() gives up the unique_ptr's hold just as take_ownership makes the Python object
    // responsible for deleting the Stripe, so there is one owner at a time.
    return py::make_tuple(py::cast(held.release(), py::return_value_policy::take_ownership), seeds);
}

// Runs one assignment over the stripe. The length of number sets the seed count, and the other
// arrays are measured against it.
py::dict assign(Stripe& stripe, const Numbers& number, const Doubles& row, const Doubles& col,
                const Doubles& spectra) {
    const int64_t n = number.size();
    // These checks must come before the engine call, which receives bare pointers and a single
    // count and so cannot tell when an array is too short.
    check_count(row, n, 1, "The rows");
    check_count(col, n, 1, "The cols");
    check_count(spectra, n, stripe.bands(), "The spectra");
    tavlin::StripeSeedStates seeds;
    seeds.count = n;
    seeds.number = number.data();
    seeds.row = row.data();
    seeds.col = col.data();
    seeds.spectra = spectra.data();
    tavlin::StripeHeld held;
    {
        // The argument arrays stay referenced for the whole call, so their pointers remain valid
        // while other Python threads run.
        py::gil_scoped_release released;
        tavlin::assign_stripe_seeds(stripe.stripe(), seeds, held);
    }
    if (held.status != tavlin::status_ok) raise_status_error(held.status, held.message, 0.0, stripe.bands());
    const py::ssize_t count = static_cast<py::ssize_t>(held.count);
    Numbers numbers(count), first(count), end(count);
    py::array_t<bool> complete(count);
    std::copy(held.number, held.number + count, numbers.mutable_data());
    std::copy(held.first_col, held.first_col + count, first.mutable_data());
    std::copy(held.end_col, held.end_col + count, end.mutable_data());
    // The engine's flags are compared with zero one by one, so that the numpy array holds proper
    // booleans.
    for (py::ssize_t i = 0; i < count; ++i) complete.mutable_data()[i] = held.complete[i] != 0;
    py::dict d;
    d["number"] = numbers;
    d["first_col"] = first;
    d["end_col"] = end;
    d["complete"] = complete;
    d["evaluations"] = held.evaluations;
    return d;
}

// Copies of the sums, which the calls change in place.
struct SumArrays {
    Doubles pixels, row_sum, col_sum, band_sums;
    // The returned struct holds bare pointers into these arrays and into number, so both must
    // outlive it. mutable_data gives write access, which is why the arrays have to belong to this
    // call and not to the caller.
    tavlin::SeedRunningSums view(const Numbers& number) {
        tavlin::SeedRunningSums s;
        s.count = number.size();
        s.number = number.data();
        s.pixels = pixels.mutable_data();
        s.row_sum = row_sum.mutable_data();
        s.col_sum = col_sum.mutable_data();
        s.band_sums = band_sums.mutable_data();
        return s;
    }
    // The tuple shares the arrays rather than copying them, so sums the engine wrote through a
    // view are what Python sees.
    py::tuple result() const { return py::make_tuple(pixels, row_sum, col_sum, band_sums); }
};

SumArrays copied_sums(int64_t n, int32_t bands, const Doubles& pixels, const Doubles& row_sum, const Doubles& col_sum,
                      const Doubles& band_sums) {
    check_count(pixels, n, 1, "The pixel counts");
    check_count(row_sum, n, 1, "The row sums");
    check_count(col_sum, n, 1, "The col sums");
    check_count(band_sums, n, bands, "The band sums");
    // A Doubles argument that already had the right type and layout is the caller's own array, and
    // writing into it would change the caller's data. numpy's copy() returns a new C-ordered
    // array, so the cast back needs no further conversion.
    const auto copy = [](const Doubles& a) { return Doubles(py::array(a).attr("copy")()); };
    SumArrays s{copy(pixels), copy(row_sum), copy(col_sum), copy(band_sums)};
    return s;
}

py::tuple add_rows(Stripe& stripe, const Numbers& number, const Doubles& pixels, const Doubles& row_sum,
                   const Doubles& col_sum, const Doubles& band_sums) {
    // The sizes are checked and the arrays copied while the GIL is still held; the engine then
    // adds to the copies. If it fails, the copies are dropped and the caller's sums are unchanged.
    SumArrays sums = copied_sums(number.size(), stripe.bands(), pixels, row_sum, col_sum, band_sums);
    const tavlin::SeedRunningSums view = sums.view(number);
    // Filled with zeros so that it reads as an empty string if the engine writes no text.
    char message[320] = {0};
    tavlin::Status status;
    {
        py::gil_scoped_release released;
        status = tavlin::add_stripe_rows(stripe.stripe(), view, message);
    }
    if (status != tavlin::status_ok) raise_status_error(status, message, 0.0, stripe.bands());
    return sums.result();
}

py::tuple assigned_sums(Stripe& stripe, const Numbers& number) {
    const py::ssize_t n = static_cast<py::ssize_t>(number.size());
    // These arrays start uninitialised and are filled by the engine through the view, so they may
    // be returned only once the status is known to be ok. No copies are needed, since no caller's
    // sums come in.
    SumArrays sums{Doubles(n), Doubles(n), Doubles(n), Doubles({n, static_cast<py::ssize_t>(stripe.bands())})};
    const tavlin::SeedRunningSums view = sums.view(number);
    char message[320] = {0};
    const tavlin::Status status = tavlin::take_assigned_sums(stripe.stripe(), view, message);
    if (status != tavlin::status_ok) raise_status_error(status, message, 0.0, stripe.bands());
    return sums.result();
}

// Writes the labels straight into a new numpy array instead of copying them from the engine
// afterwards.
py::array_t<int64_t> cluster_labels(const Stripe& stripe) {
    py::array_t<int64_t> cluster({static_cast<py::ssize_t>(stripe.rows()), static_cast<py::ssize_t>(stripe.cols())});
    tavlin::ClusterTarget target;
    target.data = cluster.mutable_data();
    // The new array is C-contiguous, so one row down is cols elements and one column across is 1.
    // In a 3 x 5 stripe, row 1 and col 2 lie at 1*5 + 2 = 7, and length is 15.
    target.row_stride = stripe.cols();
    target.col_stride = 1;
    target.length = static_cast<int64_t>(cluster.size());
    char message[320] = {0};
    const tavlin::Status status =
        tavlin::stripe_cluster_labels(const_cast<Stripe&>(stripe).stripe(), target, message);
    if (status != tavlin::status_ok) raise_status_error(status, message, 0.0, 0);
    return cluster;
}

// Works from the sums alone, with no Stripe. Seeds are matched by position, so entry k of each
// array, and row k of the band sums and spectra, must belong to the same seed.
py::tuple update_seed_states(int32_t bands, const Doubles& pixels, const Doubles& row_sum, const Doubles& col_sum,
                             const Doubles& band_sums, const Doubles& row, const Doubles& col, const Doubles& spectra) {
    const int64_t n = pixels.size();
    // Must precede the size checks, which multiply the seed count by bands. With 0 bands the
    // spectra and band sums have to be empty.
    if (bands < 0) throw py::value_error("bands must not be negative.");
    check_count(row, n, 1, "The rows");
    check_count(col, n, 1, "The cols");
    check_count(spectra, n, bands, "The spectra");
    SumArrays sums = copied_sums(n, bands, pixels, row_sum, col_sum, band_sums);
    Numbers none(0);
    // view() takes its count from number, which is empty here and gives 0. The next two lines put
    // in the real count and a null number, as this update has no seed numbers to pass.
    tavlin::SeedRunningSums view = sums.view(none);
    view.count = n;
    view.number = nullptr;
    const auto copy = [](const Doubles& a) { return Doubles(py::array(a).attr("copy")()); };
    // The engine writes the new states over the old ones, so it is given copies that start with
    // the old values, and the caller's arrays stay as they were.
    Doubles new_row = copy(row), new_col = copy(col), new_spectra = copy(spectra);
    char message[320] = {0};
    const tavlin::Status status = tavlin::update_seed_states(bands, view, new_row.mutable_data(),
                                                             new_col.mutable_data(), new_spectra.mutable_data(), message);
    if (status != tavlin::status_ok) raise_status_error(status, message, 0.0, bands);
    return py::make_tuple(new_row, new_col, new_spectra);
}

}  // namespace

void define_stripe_functions(py::module_& module) {
    // No constructor is bound, so Python obtains a _Stripe only from _open_stripe. The free
    // functions become methods because their first parameter is the Stripe.
    py::class_<Stripe>(module, "_Stripe",
                       "A stripe of the scene (all its rows, a range of cols) held on this process across the "
                       "iterations of the striped mode. Internal.")
        .def("assign", &assign, py::arg("number"), py::arg("row"), py::arg("col"), py::arg("spectra"),
             "One iteration's assignment against the seeds given (numbers increasing; every seed whose window "
             "reaches the stripe among them): a dict with number, first_col, end_col and complete (the "
             "assignment's sums hold all their pixels in the stripe) of the seeds its labels hold, and "
             "evaluations.")
        .def("add_rows", &add_rows, py::arg("number"), py::arg("pixels"), py::arg("row_sum"), py::arg("col_sum"),
             py::arg("band_sums"),
             "The seeds' running sums (numbers increasing) with the stripe's pixels added in raster order: a "
             "tuple of new pixels, row_sum, col_sum, band_sums.")
        .def("assigned_sums", &assigned_sums, py::arg("number"),
             "The sums the last assignment took of the seeds' claimed pixels (numbers increasing, each held "
             "complete): a tuple of pixels, row_sum, col_sum, band_sums.")
        .def("cluster", &cluster_labels, "The stripe's cluster labels (seed numbers, -1 unclaimed), rows x cols.");
    module.def("_open_stripe", &open_stripe, py::arg("cube"), py::arg("origin_col"), py::arg("plan"),
               py::arg("mask") = py::none(), py::arg("nodata") = py::none(), py::arg("threads") = 0,
               "Opens a stripe (all the scene's rows, cols origin_col ..): a tuple of the _Stripe and a dict of "
               "its grid seeds inside the mask (grid, row, col, spectra). Internal.");
    // Bound on the module rather than on _Stripe, because the update needs no open stripe.
    module.def("_update_seed_states", &update_seed_states, py::arg("bands"), py::arg("pixels"), py::arg("row_sum"),
               py::arg("col_sum"), py::arg("band_sums"), py::arg("row"), py::arg("col"), py::arg("spectra"),
               "The whole call's seed update from complete sums: a tuple of new row, col, spectra. Internal.");
}
