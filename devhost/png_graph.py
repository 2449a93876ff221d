"""A live balance graph drawn headless into a PNG file.

`PngLiveGraph` offers what the strategy module asks of the graph module's
`LiveGraph`: `update_graph` with the curve so far and the bet about to be
placed, `keep_alive` and `run`. It draws with matplotlib's Agg canvas (no
display needed):

* the balance after each spin (spin 0: the starting balance), with the
  starting balance, the goal line (starting balance + goal) and the
  loss-limit line (starting balance - loss limit) across, each named with
  the sum that makes it;
* the bets as bars on a second axis, each at the spin it was placed on:
  the bet handed over after n settled spins is the bet on spin n + 1. The
  session hands over no opening bet (the first point has bet 0), so the
  caller may name it (`opening_bet`) to have spin 1 drawn too. Given a
  table limit, the largest bet it lets through (20 times the limit, whose
  zero stake is the limit) is a line on the bet axis, or named in the
  legend when it lies far above the bets;
* the variant, base unit, seed and, once known, the outcome in the title;
  amounts in `currency`; the legend below the axes, where it covers no
  data; whole-number spin ticks.

None of these details is part of the host's calls: the caller that knows
them (the demo) passes them in; `outcome` is a function asked at every
drawing, giving None while the session runs. `keep_alive` redraws when
something changed, at most every `min_interval` seconds of real time so
that a session at full speed is not slowed down by drawing; `run` draws
the final picture.
"""

import os
import time

import part_files


class PngLiveGraph:
    def __init__(self, caption, strategy, icon, initial_balance, path, min_interval=0.5, *,
                 goal=None, max_loss=None, variant=None, opening_bet=None, outcome=None,
                 currency=None, base_unit=None, seed=None, table_limit=None):
        self.caption = caption
        self.strategy = strategy
        self.icon = icon
        self.initial_balance = initial_balance
        self.path = path
        self.min_interval = min_interval
        self.goal = goal
        self.max_loss = max_loss
        self.variant = variant
        self.outcome = outcome
        self.currency = currency
        self.base_unit = base_unit
        self.seed = seed
        self.table_limit = table_limit
        self.spins = []
        self.balances = []
        # spin -> the bet placed on it
        self.bets = {} if opening_bet is None else {1: opening_bet}
        self.finished = False
        self.draws = 0
        self._dirty = True
        self._drawn_at = None

    def update_graph(self, strategy, spins, balances, bet):
        if len(spins) != len(balances):
            raise ValueError(f"update_graph: {len(spins)} x values but {len(balances)} y values")
        self.strategy = strategy
        self.spins = list(spins)
        self.balances = list(balances)
        # The 0 of the first and the last point means "no bet handed over".
        if self.spins and bet:
            self.bets[self.spins[-1] + 1] = bet
        self._dirty = True

    def keep_alive(self):
        now = time.perf_counter()
        if self._dirty and (self._drawn_at is None or now - self._drawn_at >= self.min_interval):
            self.draw()

    def run(self):
        self.finished = True
        self.draw()

    def drawn_bets(self):
        """{spin: bet} of the bars: the bets of settled spins, and while the
        session runs the bet on the coming spin."""
        last = self.spins[-1] if self.spins else 0
        upto = last if self.finished else last + 1
        return {x: bet for x, bet in sorted(self.bets.items()) if x <= upto}

    def title(self):
        name = self.strategy if self.variant is None else f"{self.strategy} on {self.variant}"
        if self.base_unit is not None:
            name += f", base unit {self.money(self.base_unit)}"
        if self.seed is not None:
            name += f", seed {self.seed}"
        outcome = self.outcome() if self.outcome is not None else None
        if outcome is None:
            outcome = "finished" if self.finished else "in play"
        return f"{self.caption}: {name} ({outcome})"

    def money(self, value):
        """An amount as the table shows it: "225.00 EUR"."""
        return f"{float(value):.2f}" + (f" {self.currency}" if self.currency else "")

    def in_currency(self, label):
        return f"{label} ({self.currency})" if self.currency else label

    # The largest bet's line is drawn when it lies within this many times the
    # tallest bar; further up it would squash the bars, so the legend names it.
    LIMIT_IN_VIEW = 4

    def limit_line(self, bars, tallest):
        """Draws the largest bet the table limit lets through on the bet axis,
        or names it in the legend when it lies far above the bars; returns the
        bet axis' top."""
        top = 1.6 * tallest  # headroom keeps the tallest bar off the goal line and the title
        if self.table_limit is None:
            return top
        largest = 20 * float(self.table_limit)
        label = (f"table limit: largest bet {self.money(largest)} "
                 f"({float(self.table_limit):.2f} on number 0)")
        if largest <= self.LIMIT_IN_VIEW * tallest:
            bars.axhline(largest, color="tab:purple", linestyle="-.", linewidth=1.2, label=label)
            return max(top, 1.15 * largest)
        bars.plot([], [], color="tab:purple", linestyle="-.", linewidth=1.2,
                  label=label + ", above the scale")
        return top

    def figure(self):
        """The picture of the curve so far, as a matplotlib Figure on an Agg canvas."""
        from matplotlib.backends.backend_agg import FigureCanvasAgg
        from matplotlib.figure import Figure
        from matplotlib.ticker import MaxNLocator

        figure = Figure(figsize=(10, 5.5), dpi=100, layout="constrained")
        FigureCanvasAgg(figure)
        axes = figure.add_subplot()
        bars = axes.twinx()
        bets = self.drawn_bets()
        if bets:
            bars.bar(list(bets), [float(b) for b in bets.values()], width=0.6, color="tab:orange",
                     alpha=0.35, label="bet placed on the spin")
        bars.set_ylabel(self.in_currency("bet"))
        tallest = max((float(b) for b in bets.values()), default=1)
        bars.set_ylim(0, self.limit_line(bars, tallest))
        axes.set_zorder(bars.get_zorder() + 1)
        axes.patch.set_visible(False)

        axes.plot(self.spins, [float(b) for b in self.balances], marker="o", markersize=3,
                  color="tab:blue", label="balance after the spin")
        start = float(self.initial_balance)
        axes.axhline(start, color="grey", linestyle="--", linewidth=1,
                     label=f"starting balance {self.money(start)}")
        if self.goal is not None:
            goal = float(self.goal)
            axes.axhline(start + goal, color="tab:green", linestyle="--", linewidth=1.2,
                         label=f"goal line {self.money(start + goal)} = {start:.2f} + {goal:.2f}")
        if self.max_loss is not None:
            loss = float(self.max_loss)
            axes.axhline(start - loss, color="tab:red", linestyle="--", linewidth=1.2,
                         label=f"loss-limit line {self.money(start - loss)} = {start:.2f} - "
                               f"{loss:.2f}")

        last = max([0, *self.spins, *bets])
        axes.set_xlim(-0.5, last + 0.5)
        axes.xaxis.set_major_locator(MaxNLocator(integer=True, min_n_ticks=1))
        axes.set_xlabel("spin")
        axes.set_ylabel(self.in_currency("balance"))
        axes.set_title(self.title())
        axes.grid(True, alpha=0.3)
        lines, labels = axes.get_legend_handles_labels()
        more_lines, more_labels = bars.get_legend_handles_labels()
        figure.legend(lines + more_lines, labels + more_labels, loc="outside lower center",
                      ncols=2, frameon=False)
        return figure

    def draw(self):
        figure = self.figure()
        folder = os.path.dirname(os.path.abspath(self.path))
        os.makedirs(folder, exist_ok=True)
        with part_files.written_whole(self.path) as partial:
            figure.savefig(partial, format="png")
        self.draws += 1
        self._dirty = False
        self._drawn_at = time.perf_counter()
