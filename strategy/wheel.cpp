#include "strategy/wheel.hpp"

#include "common/call.hpp"
#include "host/services.hpp"

#include <cstddef>
#include <cstring>

namespace qv::wheel {

// ---------------------------------------------------------------------------
// The generator

void Mt19937::refill() noexcept {
    twist(mt);
    index = 0;
}

void twist(std::uint32_t* mt) noexcept {
    // The published recurrence, split in three runs without a modulo so the
    // compiler can vectorise the first two.
    constexpr int n = Mt19937::words, m = 397;
    constexpr std::uint32_t matrix_a = 0x9908b0dfu, upper = 0x80000000u, lower = 0x7fffffffu;
    auto step = [](std::uint32_t hi, std::uint32_t lo, std::uint32_t far) {
        const std::uint32_t y = (hi & upper) | (lo & lower);
        return far ^ (y >> 1) ^ ((0u - (y & 1u)) & matrix_a);
    };
    int k = 0;
    for (; k < n - m; ++k) mt[k] = step(mt[k], mt[k + 1], mt[k + m]);
    for (; k < n - 1; ++k) mt[k] = step(mt[k], mt[k + 1], mt[k + m - n]);
    mt[n - 1] = step(mt[n - 1], mt[0], mt[m - 1]);
}

void Draws::fill(std::uint32_t* mt) noexcept {
    do {
        if (scan_ >= Mt19937::words) {
            twist(mt);
            scan_ = 0;
        }
        const int n = scan_ + want_ <= Mt19937::words ? want_ : Mt19937::words - scan_;
        want_ = chunk;
        // Tempering first, in a loop of its own the compiler vectorises...
        std::uint8_t top[chunk];
        for (int i = 0; i < n; ++i) {
            std::uint32_t y = mt[scan_ + i];
            y ^= y >> 11;
            y ^= (y << 7) & 0x9d2c5680u;
            y ^= (y << 15) & 0xefc60000u;
            y ^= y >> 18;
            top[i] = static_cast<std::uint8_t>(y >> 26);
        }
        // ...then the accepted values packed without a branch.
        int k = 0;
        for (int i = 0; i < n; ++i) {
            value_[k] = top[i];
            after_[k] = static_cast<std::uint16_t>(scan_ + i + 1);
            k += top[i] < 37;
        }
        scan_ += n;
        count_ = k;
        cursor_ = 0;
    } while (count_ == 0);
}

namespace {

// ---------------------------------------------------------------------------
// What the stock generator is made of, captured when the module is bound.

struct Stock {
    bool usable = false;      // every piece was found and looked as expected
    PyObject* module_dict;    // random.__dict__ (the functions' globals)
    PyObject* cls;            // random.Random
    PyObject* base;           // _random.Random, the type that holds the state
    PyObject* randint;        // Random.randint
    PyObject* randrange;      // Random.randrange
    PyObject* randbelow;      // Random._randbelow (_randbelow_with_getrandbits)
    PyObject* getrandbits;    // _random.Random.getrandbits
    PyObject* getstate;       // _random.Random.getstate: the 625-int tuple
    PyObject* setstate;       // _random.Random.setstate
    PyObject* index;          // random._index, which is operator.index
    struct Code {
        PyObject* code;
        PyObject* defaults;
        PyObject* kwdefaults;
    } codes[3];
};

Stock stock{};  // process-wide; every reference in it is kept for ever

// The layout of _random.Random's instances: the object head, the index and
// the 624 words. Used only when bind() has seen it agree with getstate and
// setstate on a generator of its own.
struct Layout {
    PyObject_HEAD
    int index;
    std::uint32_t state[Mt19937::words];
};

bool direct_ok = false;
Access chosen = Access::tuple;

const Name randint_name{"randint"}, randrange_name{"randrange"}, randbelow_name{"_randbelow"},
    getrandbits_name{"getrandbits"}, getstate_name{"getstate"}, setstate_name{"setstate"},
    inst_name{"_inst"}, index_name{"_index"}, random_name{"Random"}, mro_name{"__mro__"},
    operator_index{"index"};

// A reference kept for the life of the process.
PyObject* keep(Ref r) noexcept { return r.release(); }

// Borrowed item of a type's own dictionary, or nullptr.
PyObject* own_attribute(PyObject* type, const Name& name) {
    PyObject* dict = reinterpret_cast<PyTypeObject*>(type)->tp_dict;
    return dict ? PyDict_GetItemWithError(dict, name.get()) : nullptr;
}

bool is_random_function(PyObject* f) {
    return f != nullptr && PyFunction_Check(f) && PyFunction_GET_GLOBALS(f) == stock.module_dict;
}

// ---------------------------------------------------------------------------
// Reading and writing the state

void load_tuple(PyObject* generator, Mt19937& g) {
    Ref state = call(stock.getstate, generator);
    if (!PyTuple_Check(state.get()) || PyTuple_GET_SIZE(state.get()) != Mt19937::words + 1)
        raise(PyExc_SystemError, "unexpected generator state");
    for (int i = 0; i < Mt19937::words; ++i) {
        const unsigned long w = PyLong_AsUnsignedLong(PyTuple_GET_ITEM(state.get(), i));
        if (w == static_cast<unsigned long>(-1) && PyErr_Occurred()) throw_error();
        g.mt[i] = static_cast<std::uint32_t>(w);
    }
    const long index = PyLong_AsLong(PyTuple_GET_ITEM(state.get(), Mt19937::words));
    if (index == -1 && PyErr_Occurred()) throw_error();
    if (index < 0 || index > Mt19937::words) raise(PyExc_SystemError, "unexpected generator state");
    g.index = static_cast<int>(index);
}

void store_tuple(PyObject* generator, const Mt19937& g) {
    Ref state = own(PyTuple_New(Mt19937::words + 1));
    for (int i = 0; i < Mt19937::words; ++i)
        PyTuple_SET_ITEM(state.get(), i, own(PyLong_FromUnsignedLong(g.mt[i])).release());
    PyTuple_SET_ITEM(state.get(), Mt19937::words, integer(g.index).release());
    call(stock.setstate, generator, state);
}

char* bytes_of(PyObject* generator) noexcept { return reinterpret_cast<char*>(generator); }

void load_direct(PyObject* generator, Mt19937& g) noexcept {
    std::memcpy(g.mt, bytes_of(generator) + offsetof(Layout, state), sizeof g.mt);
    std::memcpy(&g.index, bytes_of(generator) + offsetof(Layout, index), sizeof g.index);
}

void store_direct(PyObject* generator, const Mt19937& g) noexcept {
    std::memcpy(bytes_of(generator) + offsetof(Layout, state), g.mt, sizeof g.mt);
    std::memcpy(bytes_of(generator) + offsetof(Layout, index), &g.index, sizeof g.index);
}

bool same(const Mt19937& a, const Mt19937& b) noexcept {
    return a.index == b.index && std::memcmp(a.mt, b.mt, sizeof a.mt) == 0;
}

// Whether the direct layout agrees with getstate, setstate and getrandbits
// on a generator made for the purpose (the shared one is not touched).
bool layout_agrees() {
    auto* base = reinterpret_cast<PyTypeObject*>(stock.base);
    if (base->tp_basicsize != static_cast<Py_ssize_t>(sizeof(Layout)) || base->tp_itemsize != 0)
        return false;
    if (reinterpret_cast<PyTypeObject*>(stock.cls)->tp_basicsize < base->tp_basicsize) return false;
    Ref probe = call(stock.base);
    Mt19937 pattern{};
    std::uint32_t x = 0x2545f491u;
    for (auto& w : pattern.mt) w = (x = x * 1664525u + 1013904223u);
    pattern.index = 611;  // the checks below cross a refill

    store_tuple(probe.get(), pattern);
    Mt19937 seen{};
    load_direct(probe.get(), seen);
    if (!same(seen, pattern)) return false;

    static const Name bits{"getrandbits"};
    Mt19937 native = pattern;
    for (int i = 0; i < 40; ++i) {
        Ref drawn = call_method(probe.get(), bits, integer(32));
        const unsigned long host = PyLong_AsUnsignedLong(drawn.get());
        if (host == static_cast<unsigned long>(-1) && PyErr_Occurred()) throw_error();
        if (host != native.next()) return false;
    }
    load_direct(probe.get(), seen);
    if (!same(seen, native)) return false;

    for (auto& w : pattern.mt) w = (x = x * 1664525u + 1013904223u);
    pattern.index = 5;
    store_direct(probe.get(), pattern);
    load_tuple(probe.get(), seen);
    return same(seen, pattern);
}

void capture() {
    PyObject* random = host::random_module();
    stock.module_dict = PyModule_GetDict(random);
    stock.cls = keep(attr(random, random_name));
    if (!PyType_Check(stock.cls)) return;
    Ref mro = attr(stock.cls, mro_name);
    if (!PyTuple_Check(mro.get()) || PyTuple_GET_SIZE(mro.get()) != 3) return;
    stock.base = keep(Ref::borrow(PyTuple_GET_ITEM(mro.get(), 1)));

    stock.randint = keep(Ref::borrow(own_attribute(stock.cls, randint_name)));
    stock.randrange = keep(Ref::borrow(own_attribute(stock.cls, randrange_name)));
    stock.randbelow = keep(Ref::borrow(own_attribute(stock.cls, randbelow_name)));
    stock.getrandbits = keep(Ref::borrow(own_attribute(stock.base, getrandbits_name)));
    stock.getstate = keep(Ref::borrow(own_attribute(stock.base, getstate_name)));
    stock.setstate = keep(Ref::borrow(own_attribute(stock.base, setstate_name)));
    if (PyErr_Occurred()) throw_error();
    if (!is_random_function(stock.randint) || !is_random_function(stock.randrange) ||
        !is_random_function(stock.randbelow))
        return;
    if (!stock.getrandbits || !stock.getstate || !stock.setstate) return;
    // The class itself must not hide them, nor define its own getstate layer
    // for the base (the base's methods are what draws and what we call).
    if (own_attribute(stock.cls, getrandbits_name) != nullptr) return;

    stock.index = keep(Ref::borrow(PyDict_GetItemWithError(stock.module_dict, index_name.get())));
    Ref operator_module = import("operator");
    Ref real_index = attr(operator_module.get(), operator_index);
    if (stock.index != real_index.get()) return;

    PyObject* functions[3] = {stock.randint, stock.randrange, stock.randbelow};
    for (int i = 0; i < 3; ++i) {
        PyObject* f = functions[i];
        stock.codes[i] = {keep(Ref::borrow(PyFunction_GET_CODE(f))),
                          keep(Ref::borrow(PyFunction_GET_DEFAULTS(f))),
                          keep(Ref::borrow(PyFunction_GET_KW_DEFAULTS(f)))};
    }
    stock.usable = true;
}

}  // namespace

void bind() {
    if (stock.module_dict != nullptr) return;
    // A host whose random module does not look like the stock one simply
    // never takes the native draws; that is no reason to refuse the import.
    try {
        capture();
        direct_ok = stock.usable && layout_agrees();
    } catch (const PyErrOccurred&) {
        PyErr_Clear();
        stock.usable = false;
        direct_ok = false;
    }
    chosen = direct_ok ? Access::direct : Access::tuple;
}

PyObject* stock_instance() {
    if (!stock.usable) return nullptr;
    PyObject* d = stock.module_dict;
    PyObject* randint = PyDict_GetItemWithError(d, randint_name.get());
    PyObject* inst = PyDict_GetItemWithError(d, inst_name.get());
    if (PyErr_Occurred()) throw_error();
    if (randint == nullptr || inst == nullptr || !PyMethod_Check(randint) ||
        PyMethod_GET_SELF(randint) != inst || PyMethod_GET_FUNCTION(randint) != stock.randint)
        return nullptr;
    PyTypeObject* type = Py_TYPE(inst);
    if (reinterpret_cast<PyObject*>(type) != stock.cls || Py_TYPE(stock.cls) != &PyType_Type ||
        type->tp_getattro != PyObject_GenericGetAttr)
        return nullptr;
    if (PyDict_GetItemWithError(d, index_name.get()) != stock.index) {
        if (PyErr_Occurred()) throw_error();
        return nullptr;
    }

    // The functions as the class resolves them, unchanged inside.
    PyObject* functions[3] = {stock.randint, stock.randrange, stock.randbelow};
    for (int i = 0; i < 3; ++i) {
        PyObject* f = functions[i];
        if (PyFunction_GET_CODE(f) != stock.codes[i].code ||
            PyFunction_GET_DEFAULTS(f) != stock.codes[i].defaults ||
            PyFunction_GET_KW_DEFAULTS(f) != stock.codes[i].kwdefaults)
            return nullptr;
    }
    const Name* names[4] = {&randint_name, &randrange_name, &randbelow_name, &getrandbits_name};
    PyObject* expected[4] = {stock.randint, stock.randrange, stock.randbelow, stock.getrandbits};
    for (int i = 0; i < 4; ++i) {
        Ref found = attr(stock.cls, *names[i]);
        if (found.get() != expected[i]) return nullptr;
    }

    // Nothing on the instance itself shadows them.
    Ref dict = own(PyObject_GenericGetDict(inst, nullptr));
    for (const Name* name : names) {
        if (PyDict_GetItemWithError(dict.get(), name->get()) != nullptr) return nullptr;
        if (PyErr_Occurred()) throw_error();
    }
    return inst;
}

Access access() noexcept { return chosen; }

bool set_access(Access a) noexcept {
    if (a == Access::direct && !direct_ok) return false;
    chosen = a;
    return true;
}

// ---------------------------------------------------------------------------
// HostWheel

HostWheel::HostWheel(PyObject* generator) : generator_(Ref::borrow(generator)) {
    load_state();
    held_ = true;
}

// With the direct access the words are drawn from, and regenerated in, the
// object itself (no host code runs while they are held), so only the index
// goes back and forth.
void HostWheel::load_state() {
    access_ = chosen;
    if (access_ == Access::direct) {
        words_ = reinterpret_cast<std::uint32_t*>(bytes_of(generator_.get()) + offsetof(Layout, state));
        int index;
        std::memcpy(&index, bytes_of(generator_.get()) + offsetof(Layout, index), sizeof index);
        draws_.reset(index);
    } else {
        load_tuple(generator_.get(), copy_);
        words_ = copy_.mt;
        draws_.reset(copy_.index);
    }
}

void HostWheel::store_state() {
    const int index = draws_.index();
    draws_.reset(index);
    if (access_ == Access::direct) {
        std::memcpy(bytes_of(generator_.get()) + offsetof(Layout, index), &index, sizeof index);
    } else {
        copy_.index = index;
        store_tuple(generator_.get(), copy_);
    }
}

HostWheel::~HostWheel() {
    if (!held_) return;
    if (access_ == Access::direct) {
        store_state();  // cannot fail
        return;
    }
    SavedError pending;  // an error on its way out stays the one reported
    try {
        store_state();
    } catch (const PyErrOccurred&) {
        // Out of memory for the tuple: the newer error is chained to the
        // pending one by SavedError.
    }
}

void HostWheel::release() {
    if (!held_) return;
    held_ = false;
    store_state();
}

bool HostWheel::reacquire() {
    if (held_) return true;
    PyObject* now = stock_instance();
    if (now == nullptr) return false;
    if (now != generator_.get()) generator_ = Ref::borrow(now);
    load_state();
    held_ = true;
    return true;
}

bool HostWheel::checkpoint() {
    ++checkpoints_;
    release();
    // Other host threads get their turn when it is due, as they would
    // between the host's own bytecodes, and the pending signal handlers run;
    // whatever they do to the generator is read back.
    check_interrupt();
    return reacquire();
}

long HostWheel::interval() const noexcept {
    // A Ctrl+C is seen within well under a millisecond of native spins; the
    // tuple access pays two tuples per checkpoint, so it checks less often.
    return access_ == Access::direct ? 1L << 14 : 1L << 17;
}

}  // namespace qv::wheel
