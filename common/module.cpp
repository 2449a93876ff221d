// The two phases every module of the plug-in is initialised in (module.hpp).
#include "common/call.hpp"
#include "common/module.hpp"

#include <cstddef>
#include <type_traits>
#include <utility>

namespace qv {

namespace {

static_assert(std::is_standard_layout_v<ProcessModule> && offsetof(ProcessModule, definition) == 0,
              "the definition's address must be the whole module's");

ProcessModule& process_module_of(PyModuleDef* definition) noexcept {
    return *reinterpret_cast<ProcessModule*>(definition);
}

void refuse_second_interpreter(const ProcessModule& module) {
    if (PyInterpreterState_Get() != PyInterpreterState_Main())
        raise_format(PyExc_ImportError, "module %s does not support loading in subinterpreters",
                     module.definition.m_name);
}

PyObject* create(PyObject* spec, PyModuleDef* definition) {
    return boundary([&] {
        ProcessModule& module = process_module_of(definition);
        refuse_second_interpreter(module);
        if (module.made != nullptr) {
            module.handed_back_state = PyModule_GetState(module.made);
            return Ref::borrow(module.made);
        }
        static const Name name{"name"};
        Ref module_name = attr(spec, name);
        return own(PyModule_NewObject(module_name.get()));
    });
}

// The interpreter forgets the state block (0 bytes here, but a block) of a
// module that `create` hands back, and gives it a new one before `exec`; the
// block it forgot is freed once its pointer is seen replaced, so that each
// later import does not lose one.
void free_forgotten_state(ProcessModule& module) noexcept {
    void* earlier = std::exchange(module.handed_back_state, nullptr);
    if (earlier != nullptr && PyModule_GetState(module.made) != earlier) PyMem_Free(earlier);
}

int exec(PyObject* object) {
    ProcessModule& module = process_module_of(PyModule_GetDef(object));
    if (object == module.made) {  // the body ran on it already
        free_forgotten_state(module);
        return 0;
    }
    PyObject* done = boundary([&] {
        // A load of the module's file that bypasses sys.modules while the
        // body runs (host code the body calls may do it) would make a second
        // module object and run the body twice.
        if (module.running)
            raise_format(PyExc_ImportError,
                         "module %s is still being initialised; it cannot be loaded again until "
                         "that ends",
                         module.definition.m_name);
        module.running = true;
        struct Ended {
            bool& running;
            ~Ended() { running = false; }
        } ended{module.running};
        module.body(object);
        module.made = Ref::borrow(object).release();
        return Ref::borrow(Py_None);
    });
    if (done == nullptr) return -1;
    Py_DECREF(done);
    return 0;
}

PyModuleDef_Slot slots[] = {
    {Py_mod_create, reinterpret_cast<void*>(create)},
    {Py_mod_exec, reinterpret_cast<void*>(exec)},
    // Refuses the isolated kind of interpreter before `create`; the legacy
    // kind gets as far as `create`, which refuses it with the same text.
    {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED},
    {0, nullptr},
};

}  // namespace

// m_size 0: no per-module state, and the interpreter calls the init function
// again on every import, where `create` hands back the kept module.
ProcessModule process_module(const char* name, void (*body)(PyObject* module)) noexcept {
    return ProcessModule{
        PyModuleDef{PyModuleDef_HEAD_INIT, name, nullptr, 0, nullptr, slots, nullptr, nullptr, nullptr},
        body};
}

}  // namespace qv
