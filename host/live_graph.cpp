/*
 * Forwards to a Python graph object: the constructor creates it from modules().live_graph, so
 * bind() must have succeeded first, and the other methods call it by name, drop the returned value
 * and let a host error out as an exception.
 */
#include "host/live_graph.hpp"

#include "common/call.hpp"
#include "host/modules.hpp"

namespace qv::host {

LiveGraph::LiveGraph(PyObject* strategy, PyObject* initial_balance) {
    static const Name op{"LiveGraph"};
    Ref constructor = attr(modules().live_graph, op);
    graph_ = call(constructor.get(), text("Live Stats"), strategy, text("assets/Rotavo_logo.ico"),
                  initial_balance);
}

void LiveGraph::update_graph(PyObject* strategy, PyObject* spins, PyObject* balances, PyObject* bet) {
    static const Name op{"update_graph"};
    call_method(graph_.get(), op, strategy, spins, balances, bet);
}

void LiveGraph::keep_alive() {
    static const Name op{"keep_alive"};
    call_method(graph_.get(), op);
}

void LiveGraph::run() {
    static const Name op{"run"};
    call_method(graph_.get(), op);
}

}  // namespace qv::host
