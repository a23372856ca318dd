// The seed sums of a team of threads, taken during the assignment: each row
// is added to the sums of the seeds its labels name soon after it is
// assigned, so that the team reads each pixel's spectrum once an iteration,
// and every seed's sums still take its pixels one by one in raster order.
//
// Rows are assigned in increasing order, each by whichever thread takes it.
// When a thread has assigned row y it lists the row's spans (one per seed
// whose label the row holds: the columns from the seed's first pixel of the
// row to its last) and publishes the row. Rows then enter the sums in row
// order, each entered by whichever thread finds it published next to the
// last one entered (one thread at a time, by a flag taken with an atomic
// exchange); entering a row queues each of its spans behind the seed's span
// of the nearest earlier row (a queue of one pointer per seed, as an MCS lock
// queues its waiters). A span may be added once its row has entered and the
// seed's span before it is added. The spans that are ready when their row
// enters are added by the thread that assigned the row when it is the one
// entering it (the row's values are still in its cache), else they go to a
// queue of ready spans that every thread of the team takes from; a span
// that becomes ready later, because the span before it was still being
// added, is added next by the thread that added that one. No thread ever
// waits for another.
//
// A row's spans, and the pointer to its values, live in a row slot of the
// thread that assigned it until the row's last span is added; each thread
// has a few of them (slots_per_thread). A thread that has no free slot when it takes
// a row (the rows before it are slow to enter: a thread that holds one was
// descheduled, say) does not wait: the rows from that one on (the cut) are
// left out of these sums, and the team adds them after the assignment, each
// thread a range of seeds over those rows (add_row_range), after the rows
// before them as raster order wants.
#ifndef TAVLIN_ENGINE_TEAM_SUMS_H
#define TAVLIN_ENGINE_TEAM_SUMS_H

#include <atomic>
#include <cstdint>

#include "../base/scratch.h"
#include "../levels/update_seeds.h"

struct RowSlot;

// The pixels of one row that carry one seed's label: columns first_x ..
// end_x - 1 hold all of them (and maybe others'). next is the seed's span of
// the next row that holds it, once that row has entered; gate counts the two
// events after which the seed's next span may be added, this span's addition
// done and the next span queued behind it (see team_sums.cpp).
struct LabelSpan {
    int32_t seed;
    int32_t first_x;
    int32_t end_x;
    std::atomic<int32_t> gate;
    std::atomic<LabelSpan*> next;
    RowSlot* row;
};

// A row handed to the sums: its number, its values (pixel x's bands from
// values + x * B) and its spans. pending counts its spans not yet done
// with, plus one until the row has entered; 0 when the slot is free. The
// values must stay as they are until the slot is free again.
struct alignas(64) RowSlot {
    std::atomic<int32_t> pending;
    int32_t y;
    int32_t span_count;
    const double* values;
    LabelSpan* spans;  // room for min(W, n)
};

// The rows a thread may have assigned and not yet wholly added, unless the
// call asks for another number.
constexpr int32_t slots_per_thread = 16;

struct TeamSums;

// The team's sums for a W x H image of B bands, n seeds and `team` threads
// of `slots` row slots each, its room taken from the workspace (on the
// calling thread): the rows' labels at labels, the sums those of `sums`, each
// row's pixels of a seed added by `add` (the call's level's add_seed_span).
// With a reader (not null) the additions read the values through it, thread
// t into rooms + t * room_size, rather than from the rows' values. Assumes
// W, H >= 1, n >= 1, team >= 2, slots >= 1.
TeamSums* take_team_sums(Workspace& scratch, int32_t W, int32_t H, int32_t B, int32_t n, int32_t team,
                         int32_t slots, const int32_t* labels, const UpdateBuffers& sums, SeedSpanAdder add,
                         const PixelReader* reader, double* rooms, int64_t room_size);

// Readies the sums for an iteration's rows: every slot free, row 0 enters
// first, no cut. Assumes no other thread uses them meanwhile, and the seed
// sums were reset (reset_seed_sums).
void start_team_iteration(TeamSums& team);

// One of thread t's row slots that is free, or null when none is.
RowSlot* free_row_slot(TeamSums& team, int32_t t);

// The slot row y goes to, just taken by a thread of the team that found
// `free` free (or null): free when the row is to be handed over, null when
// it is left to the rows after the cut (making it the cut if it has no slot).
// Call before the row is assigned.
RowSlot* slot_for_row(TeamSums& team, RowSlot* free, int32_t y);

// Hands row y, which thread t has just assigned, to the sums in `slot` (what
// slot_for_row gave, not null): lists its spans, publishes it, enters the
// published rows after the last one entered and adds ready spans; returns
// when it finds nothing more to do. row_values are the row's values, which
// must stay as they are until the slot is free (null with a reader).
void add_team_row(TeamSums& team, int32_t t, RowSlot* slot, int32_t y, const double* row_values);

// Thread t's part once the iteration has no rows left to take: enters and
// adds with the others until every row before the cut has entered and no
// ready span is left to take. After every thread of the team has returned
// from it (and met the others), every row before the cut is added.
void help_team_sums(TeamSums& team, int32_t t);

// The first row left out of the sums (H when none was), once every thread
// has returned from help_team_sums.
int32_t team_sums_cut(const TeamSums& team);

#endif
