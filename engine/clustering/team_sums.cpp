#include "../simd/fp_rules.h"

#include "team_sums.h"

#include <chrono>
#include <new>
#include <thread>

#include "../base/worker_threads.h"

// The queue of a seed's spans is seed_last[k], the seed's span entered last
// and not yet done with (null when every span of it entered so far is done),
// and the spans' next pointers. Entering span s of seed k exchanges s into
// seed_last[k]:
//   - the previous value is null: every earlier span of k is added, and s
//     is ready (it goes to the ready queue);
//   - it is span r: the entering thread links s behind r (r.next), then
//     counts one at r's gate.
// The thread that has added span r tries to swap seed_last[k] from r back to
// null:
//   - it succeeds: no later span of k has entered, and r is done with;
//   - it fails: a later span s has been exchanged in, and is (or is being)
//     linked behind r; the thread counts one at r's gate.
// Whoever counts second at r's gate is done with r, and s is ready: the
// entering thread queues it as ready, the adding thread adds it next (it
// reads r.next, which the linker wrote before it counted). So each span of k
// is added after the one before it, by one thread, and nobody waits. A span
// is done with (its row's pending count lowered) only when no thread will
// touch it again: its seed_last entry has moved on, or both parties have
// counted at its gate. So a slot is freed only when no span of it is
// referred to anywhere, and seed_last never holds a span that is done with:
// every seed's queue is empty again when the iteration's last span is added.
//
// The ready queue is a ring of spans that only the entering thread appends
// to (under the entry flag) and every thread takes from by a compare-exchange
// of its head. Every span in it is pending, so it never holds more spans than
// the slots have room for, its size.
struct TeamSums {
    int32_t W, H, B, n;
    int32_t span_room;  // spans of a slot: min(W, n) (1 at least), the most a row can have
    const int32_t* labels;
    UpdateBuffers sums;
    SeedSpanAdder add;
    const PixelReader* reader;  // null: the rows' values are read
    double* rooms;              // room_size for each thread, with a reader
    int64_t room_size;
    std::atomic<LabelSpan*>* seed_last;  // n
    std::atomic<RowSlot*>* published;    // H: a row assigned and not yet entered, or null
    RowSlot* slots;                      // thread_slots for each thread
    int32_t thread_slots;
    int64_t slot_count;
    int32_t* span_of_seed;               // n for each thread: -1, but for the seeds of the row it lists
    std::atomic<LabelSpan*>* ready;      // ready_room
    int64_t ready_room;
    LabelSpan** own_ready;               // span_room for each thread: the ready spans of its own row as it enters
    alignas(64) std::atomic<bool> entering;
    std::atomic<int32_t> entered;  // the rows entered; written under the entry flag
    std::atomic<int64_t> ready_tail;  // written under the entry flag
    alignas(64) std::atomic<int64_t> ready_head;
    alignas(64) std::atomic<int32_t> cut;
};

namespace {

constexpr int64_t line_bytes = 64;

// An idle helper's nap between looks for work, once it has watched for
// barrier_watch_time.
constexpr std::chrono::microseconds help_nap_time(20);

// Room for count elements of T from the workspace, the first on a cache
// line's start.
template <typename T>
T* line_aligned(Workspace& scratch, int64_t count) {
    char* room = scratch.array<char>(count * static_cast<int64_t>(sizeof(T)) + line_bytes);
    const uintptr_t start = reinterpret_cast<uintptr_t>(room);
    const uintptr_t line = static_cast<uintptr_t>(line_bytes);
    return reinterpret_cast<T*>((start + line - 1) / line * line);
}

// Done with span s: nobody touches it again. The last span of a row done
// with, and the row entered, frees the row's slot.
void retire(LabelSpan* s) { s->row->pending.fetch_sub(1, std::memory_order_acq_rel); }

// After span s is added: the seed's next span when this thread is the one to
// add it, else null (no next span yet, or its linker queues it).
LabelSpan* after_adding(TeamSums& team, LabelSpan* s) {
    LabelSpan* expected = s;
    if (team.seed_last[s->seed].compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel,
                                                        std::memory_order_acquire)) {
        retire(s);
        return nullptr;
    }
    if (s->gate.fetch_add(1, std::memory_order_acq_rel) == 0) return nullptr;
    LabelSpan* next = s->next.load(std::memory_order_acquire);
    retire(s);
    return next;
}

// Adds span s on thread t, then the spans of its seed that this thread is
// to add after it (see after_adding).
void add_spans_from(TeamSums& team, int32_t t, LabelSpan* s) {
    double* room = team.reader != nullptr ? team.rooms + team.room_size * t : nullptr;
    while (s != nullptr) {
        const RowSlot& row = *s->row;
        team.add(row.values, team.reader, room, team.labels + static_cast<int64_t>(row.y) * team.W, team.B, row.y,
                 s->seed, s->first_x, s->end_x, team.sums);
        s = after_adding(team, s);
    }
}

// A ready span taken from the queue, or null when it is empty. The span is
// read before the head moves past it: until then its place cannot be used
// again (every span in the queue is pending, see TeamSums).
LabelSpan* take_ready(TeamSums& team) {
    int64_t head = team.ready_head.load(std::memory_order_acquire);
    for (;;) {
        if (head >= team.ready_tail.load(std::memory_order_acquire)) return nullptr;
        LabelSpan* s = team.ready[head % team.ready_room].load(std::memory_order_relaxed);
        if (team.ready_head.compare_exchange_weak(head, head + 1, std::memory_order_acq_rel,
                                                  std::memory_order_acquire)) {
            return s;
        }
    }
}

// Adds ready spans on thread t until the queue is empty; gives whether
// there was one.
bool add_ready_spans(TeamSums& team, int32_t t) {
    bool added = false;
    for (LabelSpan* s = take_ready(team); s != nullptr; s = take_ready(team)) {
        add_spans_from(team, t, s);
        added = true;
    }
    return added;
}

// Queues the spans of `row` behind their seeds' earlier spans, and those
// ready at once in the ready queue; or, when the row is thread t's own, in
// t's own list, which t adds from once it has let the entry flag go (its
// values are still in t's cache, and nobody else touches such a span before
// then); gives their number. Under the entry flag, rows in increasing
// order.
int32_t enter_row(TeamSums& team, RowSlot& row, int32_t t) {
    const bool own_row = (&row - team.slots) / team.thread_slots == t;  // thread t's slots come t-th
    LabelSpan** own = own_row ? team.own_ready + static_cast<int64_t>(t) * team.span_room : nullptr;
    int32_t own_count = 0;
    int64_t tail = team.ready_tail.load(std::memory_order_relaxed);
    const int32_t span_count = row.span_count;
    for (int32_t j = 0; j < span_count; ++j) {
        LabelSpan* s = row.spans + j;
        LabelSpan* previous = team.seed_last[s->seed].exchange(s, std::memory_order_acq_rel);
        if (previous != nullptr) {
            previous->next.store(s, std::memory_order_release);
            if (previous->gate.fetch_add(1, std::memory_order_acq_rel) == 0) continue;
            retire(previous);
        }
        if (own != nullptr) {
            own[own_count++] = s;
            continue;
        }
        team.ready[tail % team.ready_room].store(s, std::memory_order_relaxed);
        ++tail;
    }
    team.ready_tail.store(tail, std::memory_order_release);
    // The row has entered (the spans still to add keep the slot taken).
    row.pending.fetch_sub(1, std::memory_order_acq_rel);
    return own_count;
}

// Enters the published rows that follow the last one entered, one at a time,
// and adds ready spans after each; gives whether it entered or added
// anything. A thread that finds the entry flag taken leaves it to the holder,
// which looks again after it lets the flag go and (the flag's exchange and
// the publication being sequentially consistent) then sees every row
// published before the exchange that failed.
bool enter_published_rows(TeamSums& team, int32_t t) {
    bool worked = false;
    for (;;) {
        if (team.entering.exchange(true, std::memory_order_seq_cst)) return worked;
        const int32_t y = team.entered.load(std::memory_order_relaxed);
        RowSlot* row = y < team.H ? team.published[y].load(std::memory_order_acquire) : nullptr;
        int32_t own_count = 0;
        if (row != nullptr) {
            team.published[y].store(nullptr, std::memory_order_relaxed);
            own_count = enter_row(team, *row, t);
            team.entered.store(y + 1, std::memory_order_release);
        }
        team.entering.store(false, std::memory_order_seq_cst);
        if (row == nullptr) {
            // Row y may have been published while this thread held the flag.
            if (y >= team.H || team.published[y].load(std::memory_order_seq_cst) == nullptr) return worked;
            continue;
        }
        worked = true;
        LabelSpan** own = team.own_ready + static_cast<int64_t>(t) * team.span_room;
        for (int32_t j = 0; j < own_count; ++j) add_spans_from(team, t, own[j]);
        add_ready_spans(team, t);
    }
}

}  // namespace

TeamSums* take_team_sums(Workspace& scratch, int32_t W, int32_t H, int32_t B, int32_t n, int32_t team,
                         int32_t slots, const int32_t* labels, const UpdateBuffers& sums, SeedSpanAdder add,
                         const PixelReader* reader, double* rooms, int64_t room_size) {
    TeamSums* s = new (line_aligned<TeamSums>(scratch, 1)) TeamSums();
    s->W = W;
    s->H = H;
    s->B = B;
    s->n = n;
    s->span_room = W < n ? (W > 1 ? W : 1) : n;
    s->labels = labels;
    s->sums = sums;
    s->add = add;
    s->reader = reader;
    s->rooms = rooms;
    s->room_size = room_size;
    s->seed_last = scratch.array<std::atomic<LabelSpan*>>(n);
    for (int32_t k = 0; k < n; ++k) new (s->seed_last + k) std::atomic<LabelSpan*>(nullptr);
    s->published = scratch.array<std::atomic<RowSlot*>>(H);
    for (int32_t y = 0; y < H; ++y) new (s->published + y) std::atomic<RowSlot*>(nullptr);
    s->thread_slots = slots;
    const int64_t slot_count = static_cast<int64_t>(team) * slots;
    const int64_t span_count = slot_count * s->span_room;
    s->slot_count = slot_count;
    s->slots = line_aligned<RowSlot>(scratch, slot_count);
    LabelSpan* spans = scratch.array<LabelSpan>(span_count);
    for (int64_t i = 0; i < span_count; ++i) new (spans + i) LabelSpan();
    for (int64_t i = 0; i < slot_count; ++i) {
        RowSlot* slot = new (s->slots + i) RowSlot();
        slot->spans = spans + i * s->span_room;
    }
    s->own_ready = scratch.array<LabelSpan*>(static_cast<int64_t>(team) * s->span_room);
    s->span_of_seed = scratch.array<int32_t>(static_cast<int64_t>(team) * n);
    for (int64_t i = 0; i < static_cast<int64_t>(team) * n; ++i) s->span_of_seed[i] = -1;
    s->ready_room = span_count;
    s->ready = scratch.array<std::atomic<LabelSpan*>>(span_count);
    for (int64_t i = 0; i < span_count; ++i) new (s->ready + i) std::atomic<LabelSpan*>(nullptr);
    start_team_iteration(*s);
    return s;
}

void start_team_iteration(TeamSums& team) {
    // Rows from the cut on may have been published, and their slots taken,
    // without ever entering.
    for (int32_t y = 0; y < team.H; ++y) team.published[y].store(nullptr, std::memory_order_relaxed);
    for (int64_t i = 0; i < team.slot_count; ++i) team.slots[i].pending.store(0, std::memory_order_relaxed);
    team.entering.store(false, std::memory_order_relaxed);
    team.entered.store(0, std::memory_order_relaxed);
    team.ready_tail.store(0, std::memory_order_relaxed);
    team.ready_head.store(0, std::memory_order_relaxed);
    team.cut.store(team.H, std::memory_order_relaxed);
}

RowSlot* free_row_slot(TeamSums& team, int32_t t) {
    RowSlot* own = team.slots + static_cast<int64_t>(t) * team.thread_slots;
    for (int32_t i = 0; i < team.thread_slots; ++i) {
        if (own[i].pending.load(std::memory_order_acquire) == 0) return own + i;
    }
    return nullptr;
}

RowSlot* slot_for_row(TeamSums& team, RowSlot* free, int32_t y) {
    int32_t cut = team.cut.load(std::memory_order_acquire);
    if (free != nullptr) return y < cut ? free : nullptr;
    while (y < cut && !team.cut.compare_exchange_weak(cut, y, std::memory_order_acq_rel, std::memory_order_acquire)) {
    }
    return nullptr;
}

void add_team_row(TeamSums& team, int32_t t, RowSlot* slot, int32_t y, const double* row_values) {
    const int32_t W = team.W;
    const int32_t* row_labels = team.labels + static_cast<int64_t>(y) * W;
    int32_t* span_of_seed = team.span_of_seed + static_cast<int64_t>(t) * team.n;
    LabelSpan* spans = slot->spans;
    int32_t count = 0;
    for (int32_t x = 0; x < W;) {
        const int32_t l = row_labels[x];
        int32_t end = x + 1;
        while (end < W && row_labels[end] == l) ++end;
        if (l >= 0) {
            int32_t& j = span_of_seed[l];
            if (j < 0) {
                j = count++;
                spans[j].seed = l;
                spans[j].first_x = x;
            }
            spans[j].end_x = end;
        }
        x = end;
    }
    for (int32_t j = 0; j < count; ++j) {
        LabelSpan& s = spans[j];
        span_of_seed[s.seed] = -1;
        s.gate.store(0, std::memory_order_relaxed);
        s.next.store(nullptr, std::memory_order_relaxed);
        s.row = slot;
    }
    slot->y = y;
    slot->span_count = count;
    slot->values = row_values;
    slot->pending.store(count + 1, std::memory_order_relaxed);
    team.published[y].store(slot, std::memory_order_seq_cst);
    enter_published_rows(team, t);
    add_ready_spans(team, t);
}

void help_team_sums(TeamSums& team, int32_t t) {
    // An idle thread watches for work for a while, as at the barrier
    // (barrier_watch_time), then naps between looks: while the team's last
    // rows are being assigned it would otherwise take the processor from
    // the threads assigning them, when there are more threads than cores.
    auto watch_end = std::chrono::steady_clock::now() + barrier_watch_time;
    for (int32_t idle = 0;;) {
        // Both run on every look: rows to enter and spans to add.
        const bool entered_rows = enter_published_rows(team, t);
        const bool added_spans = add_ready_spans(team, t);
        const bool worked = entered_rows || added_spans;
        // entered never passes the cut (the row at the cut is never
        // published), so entered read first and found at the cut read next
        // is at the cut for good; the ready spans of the rows entered went to
        // the queue before entered moved.
        const int32_t entered = team.entered.load(std::memory_order_acquire);
        if (entered >= team.cut.load(std::memory_order_acquire) &&
            team.ready_head.load(std::memory_order_acquire) >= team.ready_tail.load(std::memory_order_acquire)) {
            return;
        }
        if (worked) {
            idle = 0;
            watch_end = std::chrono::steady_clock::now() + barrier_watch_time;
        } else if (++idle % 64 != 0) {
            watch_pause();
        } else if (std::chrono::steady_clock::now() < watch_end) {
            std::this_thread::yield();
        } else {
            std::this_thread::sleep_for(help_nap_time);
        }
    }
}

int32_t team_sums_cut(const TeamSums& team) { return team.cut.load(std::memory_order_acquire); }
