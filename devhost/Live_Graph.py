"""The headless PNG graph in the place of the host's graph module `Live_Graph`.

Each `LiveGraph` draws into live_graph_NNN.png in `output_folder` (the
first free number, or `number` when the set-up names the session's); `graphs` lists the graphs made, newest last. `details`
holds what the host's calls do not tell the graph and the demo does: the
keywords goal, max_loss, variant, opening_bet and outcome of PngLiveGraph.
"""

import os

from png_graph import PngLiveGraph

output_folder = "output"
number = None
details = {}
graphs = []


class LiveGraph(PngLiveGraph):
    def __init__(self, caption, strategy, icon, initial_balance):
        os.makedirs(output_folder, exist_ok=True)
        path = os.path.join(output_folder, f"live_graph_{number:03d}.png") \
            if number is not None else free_path()
        super().__init__(caption, strategy, icon, initial_balance, path, **details)
        graphs.append(self)


def free_path():
    """The first live_graph_NNN.png neither drawn nor on disk."""
    taken = {graph.path for graph in graphs}
    n = 1
    while (path := os.path.join(output_folder, f"live_graph_{n:03d}.png")) in taken or \
            os.path.exists(path):
        n += 1
    return path
