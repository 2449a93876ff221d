// The host's live balance graph module `Live_Graph`: its constructor is
// looked up on the module, its methods on the graph object, each at the
// moment of the call.
#pragma once

#include "common/ref.hpp"

namespace qv::host {

class LiveGraph {
public:
    // Live_Graph.LiveGraph("Live Stats", strategy, "assets/Rotavo_logo.ico", initial_balance)
    LiveGraph(PyObject* strategy, PyObject* initial_balance);

    void update_graph(PyObject* strategy, PyObject* spins, PyObject* balances, PyObject* bet);
    void keep_alive();
    void run();

private:
    Ref graph_;
};

}  // namespace qv::host
