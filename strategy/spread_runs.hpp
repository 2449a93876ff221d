// A long estimate's plays settled on several threads, with exactly the
// answer, the draws and the generator state that one thread gives.
//
// Every play starts afresh, so a play's outcome and its end depend only on
// the position in the generator's stream where it starts. A run of plays
// started at an arbitrary position soon has a play end exactly where a play
// of the true sequence (the plays back to back from the call's position)
// ends, and from there on both are the same plays. So the stream ahead is
// cut into chunks of whole blocks; workers play each chunk from its first
// word, recording where every play starts and ends and whether it reached
// the goal, and go on a little past the chunk's end. The true sequence
// follows a chunk's records from where it stands in it until it stands at a
// play start recorded in the next chunk, and follows that chunk from there.
// Chunk 0 starts where the call stands, so it is true from its first play.
//
// The calling thread makes the chunks' starting states (twisting the block
// ahead), stitches the records as chunks are done, and comes to a
// checkpoint about every millisecond: it writes the state at the stitched
// position back, lets other host threads have their turn and runs the
// signal handlers (a Ctrl+C ends the call there), and reads the state
// again. If anything changed the generator or the module's namespace, or
// the stitching meets a play the workers could not settle (one that leaves
// the steps) or a gap, the stretch ends at the stitched position and the
// caller plays on on one thread, as it would have. Workers run no host code
// and are joined on every path out, an error or an unwind included.
#pragma once

#include "strategy/cents_play.hpp"

#include <functional>

namespace qv {

// How many threads an estimate may settle plays on: QUORVEX_THREADS when it
// is a whole number from 1 up (1: one thread, as ever), else the cores the
// process may use, at most 8. Read from the host's environment (runs host
// code: nothing may be held).
int estimate_threads();

// When a stretch pays and how it is cut, and what the stretches did so far
// (for the tests, which make stretches of short runs and small chunks).
struct SpreadTuning {
    double least_words = 2e7;                       // the rest of the runs draws at least this
    std::int64_t warm_words = 256 * wheel::block_words;  // drawn before the first look
    std::int64_t chunk_blocks = 0;                  // 0: from the words a play takes
};
SpreadTuning& spread_tuning() noexcept;
struct SpreadCounts {
    std::int64_t stretches = 0;      // stretches started
    std::int64_t stopped_early = 0;  // stretches that left plays to one thread
    std::int64_t chunks = 0;         // chunks made
    std::int64_t gap_plays = 0;      // plays the calling thread played between chunks
};
SpreadCounts spread_counts() noexcept;

// The plays of one call that go on several threads once they pay.
class SpreadRuns {
public:
    // `threads` from estimate_threads(); `a` outlives this object.
    SpreadRuns(const NativeArgs& a, int threads) noexcept;

    // Whether the rest of `runs` plays, `run` of them ended, pays for the
    // threads now: the plays so far on `w`, all for the steps, drew enough
    // to tell, and the rest draws far more. Short calls never do.
    bool pays(const wheel::HostWheel& w, long run, long runs) noexcept;

    // Plays up to `runs` plays from w's position on the threads. Adds the
    // plays it ended to `ended` and those that reached the goal to
    // `reached`; w stands after the last of them (held unless a checkpoint
    // found the generator no longer the stock one). `still_ours` tells,
    // after each checkpoint, whether the plays may still go on natively.
    // Throws PyErrOccurred as a checkpoint does (an interrupt).
    void play(wheel::HostWheel& w, long runs, long& ended, long& reached, const std::function<bool()>& still_ours);

private:
    const NativeArgs& a_;
    int threads_;
    bool fits_;                  // the amounts are where the workers' steps need no host code
    std::int64_t origin_ = -1;   // w's position at the first look, and the plays ended then
    long origin_run_ = 0;
    int rests_ = 0;              // serial stretches owed after a stretch that stopped early
    int stopped_early_ = 0;      // how many stretches did
    double words_per_play_ = 0;  // measured before the first stretch
};

}  // namespace qv
