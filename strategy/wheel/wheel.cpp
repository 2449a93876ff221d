#include "strategy/wheel/wheel.hpp"

#include "common/call.hpp"
#include "host/services.hpp"
#include "strategy/wheel/generator_layout.hpp"

namespace qv::wheel {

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

// ---------------------------------------------------------------------------
// The verdict of stock_instance, kept while nothing it rests on changed.
//
// It rests on the random module's namespace (randint, _inst, _index), the
// class's attributes through its MRO, the instance's own dictionary, the
// instance's class and the three functions' code and defaults. The
// namespace, the class and the instance's dictionary are watched: any
// change to one of them drops the verdict. (The class's base is an
// immutable type; a watched type is told of a change only while its
// version tag is valid, so the verdict is kept only then.) The rest is
// compared at every call.

struct Verdict {
    PyObject* instance = nullptr;  // found stock; null: look again
    PyObject* dict = nullptr;      // its own dictionary, as watched
};
Verdict kept{};
int dict_watcher = -1;
int type_watcher = -1;

int drop_verdict_on_dict(PyDict_WatchEvent, PyObject*, PyObject*, PyObject*) noexcept {
    kept = {};
    return 0;
}
int drop_verdict_on_type(PyTypeObject*) noexcept {
    kept = {};
    return 0;
}

// Watching is an optimisation: without a free watcher the verdict is simply
// formed at every call.
void add_watchers() {
    dict_watcher = PyDict_AddWatcher(drop_verdict_on_dict);
    type_watcher = dict_watcher < 0 ? -1 : PyType_AddWatcher(drop_verdict_on_type);
    if (dict_watcher < 0 || type_watcher < 0 || PyDict_Watch(dict_watcher, stock.module_dict) < 0 ||
        PyType_Watch(type_watcher, stock.cls) < 0) {
        PyErr_Clear();
        dict_watcher = type_watcher = -1;
    }
}

bool unchanged_inside() noexcept {
    PyObject* functions[3] = {stock.randint, stock.randrange, stock.randbelow};
    for (int i = 0; i < 3; ++i) {
        PyObject* f = functions[i];
        if (PyFunction_GET_CODE(f) != stock.codes[i].code ||
            PyFunction_GET_DEFAULTS(f) != stock.codes[i].defaults ||
            PyFunction_GET_KW_DEFAULTS(f) != stock.codes[i].kwdefaults)
            return false;
    }
    return true;
}

bool plain_class(PyObject* instance) noexcept {
    PyTypeObject* type = Py_TYPE(instance);
    return reinterpret_cast<PyObject*>(type) == stock.cls && Py_TYPE(stock.cls) == &PyType_Type &&
           type->tp_getattro == PyObject_GenericGetAttr;
}

const Name* const drawing_names[4] = {&randint_name, &randrange_name, &randbelow_name, &getrandbits_name};

// stock_instance's full look, step by step; the instance's own dictionary
// in `dict`.
PyObject* look_for_stock(Ref& dict) {
    PyObject* d = stock.module_dict;
    PyObject* randint = PyDict_GetItemWithError(d, randint_name.get());
    PyObject* inst = PyDict_GetItemWithError(d, inst_name.get());
    if (PyErr_Occurred()) throw_error();
    if (randint == nullptr || inst == nullptr || !PyMethod_Check(randint) ||
        PyMethod_GET_SELF(randint) != inst || PyMethod_GET_FUNCTION(randint) != stock.randint)
        return nullptr;
    if (!plain_class(inst)) return nullptr;
    if (PyDict_GetItemWithError(d, index_name.get()) != stock.index) {
        if (PyErr_Occurred()) throw_error();
        return nullptr;
    }
    if (!unchanged_inside()) return nullptr;
    // The functions as the class resolves them.
    PyObject* expected[4] = {stock.randint, stock.randrange, stock.randbelow, stock.getrandbits};
    for (int i = 0; i < 4; ++i) {
        Ref found = attr(stock.cls, *drawing_names[i]);
        if (found.get() != expected[i]) return nullptr;
    }
    // Nothing on the instance itself shadows them.
    dict = own(PyObject_GenericGetDict(inst, nullptr));
    for (const Name* name : drawing_names) {
        if (PyDict_GetItemWithError(dict.get(), name->get()) != nullptr) return nullptr;
        if (PyErr_Occurred()) throw_error();
    }
    return inst;
}

}  // namespace

void bind() {
    if (stock.module_dict != nullptr) return;
    bind_draws();
    // A host whose random module does not look like the stock one simply
    // never takes the native draws; that is no reason to refuse the import.
    try {
        capture();
        direct_ok = stock.usable && layout::check(stock.base, stock.cls, {load_tuple, store_tuple});
        if (stock.usable) add_watchers();
    } catch (const PyErrOccurred&) {
        PyErr_Clear();
        stock.usable = false;
        direct_ok = false;
    }
    chosen = direct_ok ? Access::direct : Access::tuple;
}

PyObject* stock_instance() {
    if (!stock.usable) return nullptr;
    if (PyObject* inst = kept.instance) {
        if (plain_class(inst) && unchanged_inside()) {
            Ref dict = own(PyObject_GenericGetDict(inst, nullptr));
            if (dict.get() == kept.dict) return inst;
        }
        kept = {};
    }
    Ref dict;
    PyObject* inst = look_for_stock(dict);
    if (inst != nullptr && dict_watcher >= 0 && PyType_HasFeature(reinterpret_cast<PyTypeObject*>(stock.cls),
                                                                  Py_TPFLAGS_VALID_VERSION_TAG)) {
        if (PyDict_Watch(dict_watcher, dict.get()) < 0) throw_error();
        kept = {inst, dict.get()};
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
    until_checkpoint_ = interval();
}

HostWheel::HostWheel(const Mt19937& state) noexcept : access_(Access::tuple), copy_(state), words_(copy_.mt) {
    draws_.reset(state.index);
    held_ = true;
    until_checkpoint_ = std::int64_t{1} << 60;
}

void HostWheel::read_state(Mt19937& out) const noexcept {
    for (int i = 0; i < Mt19937::words; ++i) out.mt[i] = words_[i];
    out.index = draws_.index();
}

void HostWheel::write_state(const Mt19937& s) noexcept {
    for (int i = 0; i < Mt19937::words; ++i) words_[i] = s.mt[i];
    draws_.reset(s.index);
}

// With the direct access the words are drawn from, and regenerated in, the
// object itself (no host code runs while they are held), so only the index
// goes back and forth.
void HostWheel::load_state() {
    access_ = chosen;
    if (access_ == Access::direct) {
        words_ = layout::words(generator_.get());
        draws_.reset(layout::index(generator_.get()));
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
        layout::set_index(generator_.get(), index);
    } else {
        copy_.index = index;
        store_tuple(generator_.get(), copy_);
    }
}

HostWheel::~HostWheel() {
    // a worker's private copy stores nothing; nor does a thread ended at exit
    if (!held_ || !generator_ || !thread_has_state()) return;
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
    until_checkpoint_ = interval();
    release();
    // Other host threads get their turn when it is due, as they would
    // between the host's own bytecodes, and the pending signal handlers run;
    // whatever they do to the generator is read back.
    check_interrupt();
    return reacquire();
}

std::int64_t HostWheel::interval() const noexcept {
    // A Ctrl+C is seen within well under a millisecond of native spins; the
    // tuple access pays two tuples per checkpoint, so it checks less often.
    return access_ == Access::direct ? std::int64_t{1} << 14 : std::int64_t{1} << 17;
}

}  // namespace qv::wheel
