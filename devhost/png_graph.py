"""A live balance graph drawn headless into a PNG file.

`PngLiveGraph` offers what the strategy module asks of the graph module's
`LiveGraph`: `update_graph` with the curve so far and the bet about to be
placed, `keep_alive` and `run`. It draws with matplotlib's Agg canvas (no
display needed): the balance curve over the settled spins, the starting
balance as a dashed line, and the bet amounts as bars on a second axis.
`keep_alive` redraws when something changed, at most every
`min_interval` seconds of real time so that a session at full speed is not
slowed down by drawing; `run` draws the final picture.
"""

import os
import time


class PngLiveGraph:
    def __init__(self, caption, strategy, icon, initial_balance, path, min_interval=0.5):
        self.caption = caption
        self.strategy = strategy
        self.icon = icon
        self.initial_balance = initial_balance
        self.path = path
        self.min_interval = min_interval
        self.spins = []
        self.balances = []
        self.bets = {}  # x value -> the bet placed at that point
        self.draws = 0
        self._dirty = True
        self._drawn_at = None

    def update_graph(self, strategy, spins, balances, bet):
        if len(spins) != len(balances):
            raise ValueError(f"update_graph: {len(spins)} x values but {len(balances)} y values")
        self.strategy = strategy
        self.spins = list(spins)
        self.balances = list(balances)
        # The bet drawn at a point is the one placed there; the 0 of the
        # opening and closing points only fills a point that has no bet.
        if self.spins and (bet or self.spins[-1] not in self.bets):
            self.bets[self.spins[-1]] = bet
        self._dirty = True

    def keep_alive(self):
        now = time.perf_counter()
        if self._dirty and (self._drawn_at is None or now - self._drawn_at >= self.min_interval):
            self.draw()

    def run(self):
        if self._dirty or self.draws == 0:
            self.draw()

    def draw(self):
        from matplotlib.figure import Figure

        figure = Figure(figsize=(10, 5.5), dpi=100)
        axes = figure.add_subplot()
        bars = axes.twinx()
        bet_xs = [x for x, bet in self.bets.items() if bet]
        bars.bar(bet_xs, [float(self.bets[x]) for x in bet_xs], width=0.6, color="tab:orange",
                 alpha=0.35, label="bet amount")
        bars.set_ylabel("bet amount")
        axes.set_zorder(bars.get_zorder() + 1)
        axes.patch.set_visible(False)
        axes.plot(self.spins, [float(b) for b in self.balances], marker="o", markersize=3,
                  color="tab:blue", label="balance")
        axes.axhline(float(self.initial_balance), color="grey", linestyle="--", linewidth=1,
                     label="starting balance")
        axes.set_xlabel("settled spins")
        axes.set_ylabel("balance")
        axes.set_title(f"{self.caption}: {self.strategy}")
        axes.grid(True, alpha=0.3)
        lines, labels = axes.get_legend_handles_labels()
        more_lines, more_labels = bars.get_legend_handles_labels()
        axes.legend(lines + more_lines, labels + more_labels, loc="upper left")
        figure.tight_layout()

        folder = os.path.dirname(os.path.abspath(self.path))
        os.makedirs(folder, exist_ok=True)
        partial = self.path + ".part"
        figure.savefig(partial, format="png")
        os.replace(partial, self.path)
        self.draws += 1
        self._dirty = False
        self._drawn_at = time.perf_counter()
