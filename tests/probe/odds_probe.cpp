// _quorvex_odds_probe: quorvex_odds._chain.solve with a watch on its work,
// for the tests and the benchmark only.
//
//   watched_solve(base_unit, initial_balance, goal, max_loss, table_limit,
//                 state_limit, memory_limit, on_checkpoint, every_poll_in)
//       -> the same Figures as _chain.solve
//
// on_checkpoint(stage) is called at each checkpoint of the work, with the
// stage's name ("build", "reduce", "fill", "factor", "solve", "free"); an
// error it raises stops the work as a raising signal handler does, and a
// true result makes an allocation fail there (std::bad_alloc), as memory
// running out in that stage would. Every poll of the stage named
// every_poll_in (or of none, for None) is a checkpoint, whatever the clock
// says.
#include "common/args.hpp"
#include "common/call.hpp"
#include "odds/calls.hpp"

#include <cstring>
#include <new>

namespace qv::odds {
namespace {

class PythonWatch final : public Watch {
public:
    PythonWatch(PyObject* on_checkpoint, PyObject* every_poll_in)
        : on_checkpoint_(on_checkpoint), every_poll_in_(every_poll_in) {}

    void checkpoint(Stage stage) override {
        bool fail = false;
        try {
            Ref answer = call(on_checkpoint_, text(name_of(stage)));
            fail = truthy(answer.get());
        } catch (const PyErrOccurred&) {
            return;  // the error stays set: the work stops
        }
        if (fail) throw std::bad_alloc();
    }

    bool every_poll(Stage stage) override {
        if (every_poll_in_ == Py_None) return false;
        const char* name = PyUnicode_AsUTF8(every_poll_in_);
        if (name == nullptr) {
            PyErr_Clear();
            return false;
        }
        return std::strcmp(name, name_of(stage)) == 0;
    }

private:
    PyObject* on_checkpoint_;
    PyObject* every_poll_in_;
};

constexpr Parameters<9> watched_parameters{
    "watched_solve",
    {"base_unit", "initial_balance", "goal", "max_loss", "table_limit", "state_limit", "memory_limit",
     "on_checkpoint", "every_poll_in"}};

PyObject* watched_solve_fn(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return boundary([&] {
        const auto a = watched_parameters.bind(args, nargs, kwnames);
        if (a[8] != Py_None && !PyUnicode_Check(a[8])) raise(PyExc_TypeError, "every_poll_in must be a str or None");
        PythonWatch watch(a[7], a[8]);
        return play_figures({a[0], a[1], a[2], a[3], a[4], a[5], a[6]}, &watch);
    });
}

PyMethodDef functions[] = {
    {"watched_solve", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(watched_solve_fn)),
     METH_FASTCALL | METH_KEYWORDS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef definition = {
    PyModuleDef_HEAD_INIT, "_quorvex_odds_probe", "quorvex_odds's solve with a watch on its work, for tests.",
    -1, functions, nullptr, nullptr, nullptr, nullptr,
};

}  // namespace
}  // namespace qv::odds

PyMODINIT_FUNC PyInit__quorvex_odds_probe() {
    return qv::boundary([] {
        qv::Ref module = qv::own(PyModule_Create(&qv::odds::definition));
        qv::odds::add_result_types(module.get());
        return module;
    });
}
