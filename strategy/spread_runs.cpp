#include "strategy/spread_runs.hpp"

#include "common/call.hpp"
#include "host/services.hpp"
#include "strategy/worker_threads.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

namespace qv {

namespace {

using wheel::block_words;
using wheel::Mt19937;

constexpr int most_threads_by_default = 8;
constexpr int most_threads = 64;
// The largest chunk, in blocks, and the stretch of blocks twisted between
// two looks at the clock (a few tens of microseconds).
constexpr std::int64_t most_chunk_blocks = std::int64_t{1} << 20;
constexpr std::int64_t twist_stretch = 512;
// Spins a worker or the gap's player settles between two looks at its stop.
constexpr std::int64_t spins_between_looks = std::int64_t{1} << 16;

// Positions are words from the start of block 0 (the block the call's state
// holds): the position after a draw is its word's number + 1, so a block's
// last word ends at a multiple of 624 that is also where the next block
// starts.
using Position = std::int64_t;

struct Play {
    Position start, end;
    bool reached;
};

struct Chunk {
    std::int64_t block = 0;   // its first block; chunk 0 starts inside block 0
    Mt19937 state{};          // the state it starts from
    Position end = 0;         // the first position of the next chunk
    std::vector<Play> plays;  // in order, each starting where the last ended
    bool left_steps = false;  // the play after the last record leaves the steps
    bool failed = false;      // it ran out of memory: its records end early
    bool done = false;
};

// How a stretch's chunks are sized: long enough that the plays past a
// chunk's end, which find where it meets the next, cost little beside it.
struct Sizes {
    std::int64_t chunk_blocks;
    std::int64_t overlap_words;
    int overlap_plays;
};

SpreadTuning tuning{};
SpreadCounts counts{};  // changed by the calling threads only, under the interpreter lock

Sizes sizes_for(double words_per_play) noexcept {
    const double wanted = 64.0 * words_per_play / block_words;
    const std::int64_t blocks = tuning.chunk_blocks > 0 ? tuning.chunk_blocks
                                                        : static_cast<std::int64_t>(std::clamp(wanted, 64.0, double(most_chunk_blocks)));
    return {blocks, std::min<std::int64_t>(8, (blocks + 1) / 2) * block_words, 4};
}

void twist(Mt19937& s, std::int64_t times) noexcept {
    const auto& v = wheel::draws_variant();
    for (std::int64_t i = 0; i < times; ++i) v.twist(s.mt);
}

bool same_state(const Mt19937& x, const Mt19937& y) noexcept {
    return x.index == y.index && std::memcmp(x.mt, y.mt, sizeof x.mt) == 0;
}

// Settles one chunk on a wheel of its own, with no host code.
void settle_chunk(Chunk& c, CentsPlays& cents, const NativeArgs& a, const Sizes& sizes, long most_plays,
                  const std::atomic<bool>& stop) {
    wheel::HostWheel w(c.state);
    if (!cents.prepare(a)) {
        c.failed = true;
        return;
    }
    const Position base = c.block * block_words;
    int past = 0;
    while (!stop.load(std::memory_order_relaxed) && static_cast<long>(c.plays.size()) < most_plays) {
        const Position start = base + w.position();
        if (start >= c.end) {
            if (past >= sizes.overlap_plays && start - c.end >= sizes.overlap_words) break;
            ++past;
        }
        long ended = 0, reached = 0;
        CentsPlays::Stop s;
        do {
            // A long play is stopped part-way when the stretch ends: its
            // record would come too late to count.
            if (stop.load(std::memory_order_relaxed)) return;
            w.set_spins_until_checkpoint(spins_between_looks);
            s = cents.play(w, 1, ended, reached);
        } while (s == CentsPlays::Stop::checkpoint);
        if (s == CentsPlays::Stop::handed_on) {
            c.left_steps = true;
            return;
        }
        c.plays.push_back({start, base + w.position(), reached != 0});
    }
}

// The workers and the chunks they share. Its end stops and joins them, on
// every path out of the stretch.
class Crew {
public:
    Crew(const NativeArgs& a, const Sizes& sizes, long most_plays) : a_(a), sizes_(sizes), most_plays_(most_plays) {}
    Crew(const Crew&) = delete;
    Crew& operator=(const Crew&) = delete;
    ~Crew() { stop_all(); }

    // Starts up to n workers; how many started.
    int start(int n) {
        for (int i = 0; i < n; ++i) {
            auto t = std::make_unique<threads::Thread>([this] { work(); });
            if (!t->started()) break;
            workers_.push_back(std::move(t));
        }
        return static_cast<int>(workers_.size());
    }

    void stop_all() noexcept {
        stop_.store(true);
        {
            threads::Held h(lock_);
            work_.wake_all();
        }
        for (auto& t : workers_) t->join();
        workers_.clear();
    }

    // Chunks are added by the calling thread only, in order.
    void add(std::unique_ptr<Chunk> c) {
        threads::Held h(lock_);
        chunks_.push_back(std::move(c));
        work_.wake_one();
    }
    // Chunk i, when it is known (not yet dropped, already added).
    Chunk* chunk(std::int64_t i) noexcept {
        threads::Held h(lock_);
        if (i < first_ || i >= first_ + static_cast<std::int64_t>(chunks_.size())) return nullptr;
        return chunks_[static_cast<std::size_t>(i - first_)].get();
    }
    bool done(const Chunk& c) noexcept {
        threads::Held h(lock_);
        return c.done;
    }
    std::int64_t added() noexcept {
        threads::Held h(lock_);
        return first_ + static_cast<std::int64_t>(chunks_.size());
    }
    // Drops the chunks before i (none is being worked on: the workers take
    // them in order and i is past those done).
    void drop_before(std::int64_t i) noexcept {
        threads::Held h(lock_);
        while (first_ < i && !chunks_.empty() && chunks_.front()->done) {
            chunks_.pop_front();
            ++first_;
        }
    }
    // How many chunks are done; waiting until more than `seen` are, for
    // about `most` at the longest.
    std::int64_t finished() noexcept {
        threads::Held h(lock_);
        return finished_;
    }
    void wait(std::int64_t seen, std::chrono::microseconds most) noexcept {
        threads::Held h(lock_);
        if (finished_ == seen) done_.wait(lock_, most);
    }

private:
    void work() noexcept {
        CentsPlays cents;
        for (;;) {
            Chunk* c = nullptr;
            {
                threads::Held h(lock_);
                while (!stop_.load() && next_ >= first_ + static_cast<std::int64_t>(chunks_.size()))
                    work_.wait(lock_, std::chrono::microseconds(10000));
                if (stop_.load()) return;
                c = chunks_[static_cast<std::size_t>(next_++ - first_)].get();
            }
            try {
                settle_chunk(*c, cents, a_, sizes_, most_plays_, stop_);
            } catch (const std::exception&) {  // out of memory: the records end here
                c->failed = true;
            }
            threads::Held h(lock_);
            c->done = true;
            ++finished_;
            done_.wake_all();
        }
    }

    const NativeArgs& a_;
    const Sizes sizes_;
    const long most_plays_;
    threads::Lock lock_;
    threads::Signal work_, done_;
    std::atomic<bool> stop_{false};
    std::deque<std::unique_ptr<Chunk>> chunks_;
    std::int64_t first_ = 0;     // the number of chunks_.front()
    std::int64_t next_ = 0;      // the next chunk a worker takes
    std::int64_t finished_ = 0;  // chunks done so far
    std::vector<std::unique_ptr<threads::Thread>> workers_;
};

// The true sequence of plays through the chunks' records. Where a chunk's
// records end before they meet the next chunk's (the plays past its end
// were too few), the calling thread plays the gap itself, a bounded stretch
// at a time, until it stands at a play start recorded in a later chunk.
class Stitch {
public:
    Stitch(Crew& crew, const NativeArgs& a, const Mt19937& base, long runs)
        : crew_(crew), a_(a), base_(base), at_(base.index), runs_(runs) {}

    enum class Going { on, ended, single };

    // Follows the records of the chunks done so far: `on` while it waits
    // for chunks (or stopped a gap's stretch), `ended` once `runs` plays are
    // counted, `single` when a play must go on one thread (it leaves the
    // steps, or memory ran out).
    Going advance() {
        for (;;) {
            if (ended_ == runs_) return Going::ended;
            if (filler_) {
                const Going g = fill();
                if (g != Going::on || filler_) return g;
                continue;
            }
            Chunk* c = crew_.chunk(front_);
            if (c == nullptr || !crew_.done(*c)) return Going::on;
            if (at_ >= c->end) {
                Chunk* next = crew_.chunk(front_ + 1);
                if (next == nullptr || !crew_.done(*next)) return Going::on;
                if (const std::size_t j = find(*next, at_); j < next->plays.size()) {
                    move_to(front_ + 1, j);
                    continue;
                }
            }
            if (index_ >= c->plays.size() || c->plays[index_].start != at_) {
                if (!start_fill()) return Going::single;
                continue;
            }
            count(c->plays[index_++]);
        }
    }

    Position at() const noexcept { return at_; }
    long ended() const noexcept { return ended_; }
    long reached() const noexcept { return reached_; }
    std::int64_t front() const noexcept { return front_; }
    bool filling() const noexcept { return filler_ != nullptr; }

    // The state at position p, as one thread leaves it there: after a
    // block's last word the block itself, with index 624.
    void state_at(Position p, Mt19937& out) {
        if (p == base_.index) {
            out = base_;
            return;
        }
        const std::int64_t block = (p - 1) / block_words;
        std::int64_t from = std::max<std::int64_t>(front_ - 1, 0);
        while (crew_.chunk(from + 1) != nullptr && crew_.chunk(from + 1)->block <= block) ++from;
        const Chunk* c = crew_.chunk(from);
        // The stitched position only moves on: the last state asked for is
        // usually nearer than the chunk's start.
        if (!(last_block_ >= c->block && last_block_ <= block)) {
            last_ = c->state;
            last_block_ = c->block;
        }
        twist(last_, block - last_block_);
        last_block_ = block;
        out = last_;
        out.index = static_cast<int>(p - block * block_words);
    }

private:
    // The record in c of the play that starts at p, or past the end.
    static std::size_t find(const Chunk& c, Position p) noexcept {
        auto it = std::lower_bound(c.plays.begin(), c.plays.end(), p,
                                   [](const Play& x, Position q) { return x.start < q; });
        if (it == c.plays.end() || it->start != p) return c.plays.size();
        return static_cast<std::size_t>(it - c.plays.begin());
    }

    void count(const Play& p) noexcept {
        ++ended_;
        reached_ += p.reached;
        at_ = p.end;
    }

    void move_to(std::int64_t chunk, std::size_t index) noexcept {
        front_ = chunk;
        index_ = index;
        crew_.drop_before(front_ - 1);
    }

    bool start_fill() {
        Mt19937 s;
        state_at(at_, s);
        filler_base_ = at_ - s.index;
        filler_ = std::make_unique<wheel::HostWheel>(s);
        if (!cents_) cents_ = std::make_unique<CentsPlays>();
        return cents_->prepare(a_);
    }

    // Plays the gap on for a bounded stretch, or until it meets a later
    // chunk's records (then the filler is gone).
    Going fill() {
        const Position stretch_end = at_ + 32 * block_words;
        while (ended_ < runs_ && at_ < stretch_end) {
            Chunk* next = crew_.chunk(front_ + 1);
            if (!in_play_ && next != nullptr && crew_.done(*next)) {
                if (const std::size_t j = find(*next, at_); j < next->plays.size()) {
                    filler_.reset();
                    move_to(front_ + 1, j);
                    return Going::on;
                }
                if (at_ >= next->end) {  // past its records' reach: the next one may meet it
                    move_to(front_ + 1, next->plays.size());
                    continue;
                }
            }
            long done = 0, reached = 0;
            filler_->set_spins_until_checkpoint(spins_between_looks);
            const CentsPlays::Stop stop = cents_->play(*filler_, 1, done, reached);
            if (stop == CentsPlays::Stop::handed_on) return Going::single;
            // A long play goes on at the next call, after a look at the clock.
            in_play_ = stop == CentsPlays::Stop::checkpoint;
            if (in_play_) return Going::on;
            count({at_, filler_base_ + filler_->position(), reached != 0});
            ++counts.gap_plays;
        }
        return ended_ == runs_ ? Going::ended : Going::on;
    }

    Crew& crew_;
    const NativeArgs& a_;
    const Mt19937& base_;
    Position at_;
    long runs_;
    long ended_ = 0, reached_ = 0;
    std::int64_t front_ = 0;
    std::size_t index_ = 0;
    // The gap's own wheel and plays, while the calling thread plays one.
    std::unique_ptr<wheel::HostWheel> filler_;
    std::unique_ptr<CentsPlays> cents_;
    Position filler_base_ = 0;
    bool in_play_ = false;  // the gap's play in progress goes on at the next fill()
    // The state of the last block state_at() reached.
    Mt19937 last_{};
    std::int64_t last_block_ = -1;
};

// Whether every amount a worker's steps meet stays where the native
// two-decimal rounding needs no host code: far below 2**53 / 100.
bool amounts_fit(const NativeArgs& a) noexcept {
    constexpr double reach = 1e12;
    for (const NativeAmount* x : {&a.unit, &a.start, &a.target, &a.limit}) {
        if (!x->in_range()) return false;
        const double d = std::fabs(x->as_double());
        if (!(d <= reach)) return false;
    }
    return std::fabs(a.unit.as_double()) * 20 <= reach;
}

}  // namespace

SpreadTuning& spread_tuning() noexcept { return tuning; }
SpreadCounts spread_counts() noexcept { return counts; }

int estimate_threads() {
    Ref setting = host::environment("QUORVEX_THREADS");
    if (PyUnicode_Check(setting.get())) {
        Ref number = Ref::steal(PyLong_FromUnicodeObject(setting.get(), 10));
        if (!number) {
            PyErr_Clear();  // not a whole number: the default
        } else {
            int overflow = 0;
            const long long n = PyLong_AsLongLongAndOverflow(number.get(), &overflow);
            if (overflow == 0 && n >= 1) return static_cast<int>(std::min<long long>(n, most_threads));
        }
    }
    // The cores this process may run on, where the host can tell.
    long cores = 0;
    try {
        Ref os = import("os");
        static const Name affinity{"sched_getaffinity"};
        if (has_attr(os.get(), affinity)) {
            Ref allowed = call(attr(os.get(), affinity).get(), integer(0));
            cores = static_cast<long>(PyObject_Length(allowed.get()));
            if (cores < 0) throw_error();
        }
    } catch (const PyErrOccurred&) {
        if (!PyErr_ExceptionMatches(PyExc_OSError)) throw;
        PyErr_Clear();  // the system would not tell: the cores it has
        cores = 0;
    }
    if (cores <= 0) cores = threads::hardware_cores();
    return static_cast<int>(std::min<long>(cores, most_threads_by_default));
}

SpreadRuns::SpreadRuns(const NativeArgs& a, int threads) noexcept
    : a_(a), threads_(threads), fits_(amounts_fit(a)) {}

bool SpreadRuns::pays(const wheel::HostWheel& w, long run, long runs) noexcept {
    if (threads_ <= 1 || !fits_ || stopped_early_ >= 3) return false;
    if (rests_ > 0) {
        --rests_;
        return false;
    }
    const std::int64_t now = w.position();
    if (origin_ < 0 || now < origin_) {
        origin_ = now;
        origin_run_ = run;
        return false;
    }
    // The warm-up: a few hundred blocks tell the words a play takes.
    const std::int64_t words = now - origin_;
    if (words < tuning.warm_words) return false;
    const long plays = run - origin_run_;
    words_per_play_ = plays > 0 ? static_cast<double>(words) / static_cast<double>(plays) : static_cast<double>(words);
    // Plays so long that a chunk holds few of them would mostly be played
    // twice over; they stay on one thread.
    if (words_per_play_ * 16 > static_cast<double>(most_chunk_blocks * block_words)) return false;
    // The rest must draw far more than a stretch costs to set up: about 20
    // million words, some ten milliseconds on one thread.
    return words_per_play_ * static_cast<double>(runs - run) >= tuning.least_words;
}

void SpreadRuns::play(wheel::HostWheel& w, long runs, long& ended, long& reached,
                      const std::function<bool()>& still_ours) {
    const Sizes sizes = sizes_for(words_per_play_);
    ++counts.stretches;
    Mt19937 base;
    w.read_state(base);

    Crew crew(a_, sizes, runs);
    auto first = std::make_unique<Chunk>();
    first->state = base;
    first->end = sizes.chunk_blocks * block_words;
    Mt19937 ahead = base;  // twisted on towards the next chunk's first block
    std::int64_t ahead_block = 0;
    crew.add(std::move(first));
    ++counts.chunks;
    const int workers = crew.start(threads_);
    Stitch stitch(crew, a_, base, runs);

    bool going = workers > 0;
    bool early = !going;
    bool host_moved = false;
    auto next_checkpoint = std::chrono::steady_clock::now() + std::chrono::milliseconds(1);
    while (going) {
        // Keep the workers supplied a few chunks ahead of the stitching,
        // twisting a bounded stretch of blocks a pass.
        const bool wanted = crew.added() < stitch.front() + 2 * workers + 2;
        if (wanted) {
            const std::int64_t next_block = crew.added() * sizes.chunk_blocks;
            const std::int64_t n = std::min(next_block - ahead_block, twist_stretch);
            twist(ahead, n);
            ahead_block += n;
            if (ahead_block == next_block) {
                auto c = std::make_unique<Chunk>();
                c->block = next_block;
                c->state = ahead;
                c->state.index = 0;
                c->end = (next_block + sizes.chunk_blocks) * block_words;
                crew.add(std::move(c));
                ++counts.chunks;
            }
        }
        const std::int64_t seen = crew.finished();
        const Stitch::Going g = stitch.advance();
        if (g != Stitch::Going::on) {
            early = g == Stitch::Going::single;
            break;
        }
        if (std::chrono::steady_clock::now() >= next_checkpoint) {
            Mt19937 expected;
            stitch.state_at(stitch.at(), expected);
            w.write_state(expected);
            if (!w.checkpoint()) {  // the generator is no longer the stock one
                crew.stop_all();
                ended += stitch.ended();
                reached += stitch.reached();
                ++stopped_early_;
                ++counts.stopped_early;
                return;
            }
            Mt19937 now;
            w.read_state(now);
            if (!same_state(now, expected)) {  // host code drew: the plays go on from its state
                host_moved = true;
                early = true;
                break;
            }
            if (!still_ours()) {
                early = true;
                break;
            }
            next_checkpoint = std::chrono::steady_clock::now() + std::chrono::milliseconds(1);
            continue;
        }
        if (!wanted && !stitch.filling()) crew.wait(seen, std::chrono::microseconds(500));
    }
    crew.stop_all();
    if (!host_moved) {
        Mt19937 last;
        stitch.state_at(stitch.at(), last);
        w.write_state(last);
    }
    ended += stitch.ended();
    reached += stitch.reached();
    if (early) {
        ++stopped_early_;
        ++counts.stopped_early;
        rests_ = 1;
    }
}

}  // namespace qv
