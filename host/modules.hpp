// The host modules the strategy module works with, bound once when it is
// imported and kept for the life of the process.
#pragma once

#include "common/ref.hpp"

namespace qv::host {

struct Modules {
    PyObject* rotavo;      // the table automation module
    PyObject* live_graph;  // the live balance graph module
    PyObject* time;
    PyObject* random;
    PyObject* datetime;
    PyObject* os;
    PyObject* json;
    PyObject* builtins;  // print, open and round, looked up when used
};

// Imports Rotavo, Live_Graph, then time, random, datetime, os, json and
// checks that print exists, in that order. Throws PyErrOccurred on the first
// failure, and then nothing stays bound (a later import tries again).
void bind();

// The bound modules (bind() must have succeeded).
const Modules& modules() noexcept;

}  // namespace qv::host
