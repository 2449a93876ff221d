"""Recording stand-in of the host's live graph module.

The constructor and the three methods record their calls in
`recorder.calls` under "LiveGraph", "update_graph", "keep_alive" and "run".
"""

from recorder import record


class LiveGraph:
    def __init__(self, caption, strategy, icon, initial_balance):
        record("LiveGraph", None, caption, strategy, icon, initial_balance)

    def update_graph(self, strategy, spins, balances, bet):
        return record("update_graph", None, strategy, spins, balances, bet)

    def keep_alive(self):
        return record("keep_alive", None)

    def run(self):
        return record("run", None)
