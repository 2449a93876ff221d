"""The stand-in host in a browser: its page, patched by the installer, and live sessions on the virtual table.

At start, as the host's start-up does, the real Add_strategy_Quorvex of the
build is imported from a working folder that holds a copy of the host's page
and script (tests/installer/front_end, never patched itself), so the page
offers "Quorvex" and its variants only because the installer put them there.
Then a local web server (127.0.0.1 only) serves that page and prints its
address.

In the page: choose Quorvex, a variant and the amounts, and start. The
server writes the form to the settings file, as the host's page does, and
calls Quorvex_Strategy(..., number=0) on the virtual table, so the variant
reaches the session through the settings hand-off. The balance curve and
the bets are drawn as the session plays, at the speed the page sets; at the
end the page shows the outcome, the session record, the e-mail, the PNG of
devhost's Live_Graph and links to the files. Beside the form: the exact
chance of each outcome, the plug-in's estimate of the optimal base unit
beside the exact best for the table limit, and the map of the choices (the
chance and the expected loss over goals and loss limits).

Ctrl+C stops the server (exit status 130).
"""

import argparse
import contextlib
import importlib.util
import io
import os
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)

import options  # noqa: E402  (devhost's: the rules of every command's options)

PROG = "./run host"
INSTALLER = "Add_strategy_Quorvex"
FRONT_END = os.path.join(ROOT, "tests", "installer", "front_end")
DEFAULT_PORT = 8421


def parser():
    p = options.Parser(prog=PROG, description=__doc__.splitlines()[0],
               epilog="\n".join(__doc__.splitlines()[2:]),
               formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--port", default=str(DEFAULT_PORT), metavar="N",
                   help="the port on 127.0.0.1 to listen on; 0 lets the system pick a free "
                        "one (default %(default)s)")
    p.add_argument("--output", default=os.path.join(ROOT, "output", "host"), metavar="DIR",
                   help="folder for what the sessions write (graphs, CSV files, e-mails) and "
                        "for the user data folder appdata/ with the settings file, made if "
                        "missing (default output/host in the project)")
    p.add_argument("--max-connections", default="256", metavar="N",
                   help="the most connections open at once; at the cap a new one closes the "
                        "oldest that has not yet sent its request (default %(default)s)")
    return p


def checked(args):
    """The options as the server takes them; raises options.Refused before
    anything is started or written (the output folder is tried)."""
    args.port = options.port(args.port)
    args.max_connections = options.count(args.max_connections, "--max-connections")
    args.output = options.output_folder(args.output)
    return args


def page_files():
    """The host's page and its files, as the project keeps them."""
    return sorted(name for name in os.listdir(FRONT_END)
                  if not name.startswith(".") and os.path.isfile(os.path.join(FRONT_END, name)))


def patch_page(folder):
    """Copies the page and the built installer into `folder` and imports the
    installer from there, as a host whose modules sit beside its page does;
    returns what the installer printed ("" when every step succeeded)."""
    for name in page_files():
        shutil.copy(os.path.join(FRONT_END, name), folder)
    spec = importlib.util.find_spec(INSTALLER)
    if spec is None or not spec.origin:
        raise SystemExit(f"{PROG}: error: {INSTALLER} is not built (./run host builds it)")
    shutil.copy(spec.origin, folder)
    sys.path.insert(0, folder)
    try:
        with contextlib.redirect_stdout(io.StringIO()) as said:
            installer = importlib.import_module(INSTALLER)
    finally:
        sys.path.remove(folder)
    if os.path.dirname(os.path.abspath(installer.__file__)) != os.path.abspath(folder):
        raise SystemExit(f"{PROG}: error: {INSTALLER} was imported from {installer.__file__}, "
                         f"not from the working folder {folder}")
    return said.getvalue()


def main(argv=None):
    args = options.parse(parser(), checked, argv)

    import asyncio
    import faulthandler
    import signal

    if hasattr(signal, "SIGUSR1"):  # kill -USR1 prints every thread's stack, for a server that hangs
        faulthandler.register(signal.SIGUSR1, all_threads=True)

    import plotly.offline

    from host_app import CannotListen, serve
    from host_play import Events, Host

    # (on Windows the installer's module, loaded from the folder, cannot be removed)
    with tempfile.TemporaryDirectory(prefix="quorvex-host-page-", ignore_cleanup_errors=True) as folder:
        said = patch_page(folder)
        for line in said.splitlines():
            print(f"{PROG}: the installer: {line}", file=sys.stderr)
        host = Host(args.output, Events())

        def ready(address):
            print(f"the stand-in host's page: {address}", flush=True)
            print(f"  page and script patched by {INSTALLER} in {folder}")
            print(f"  sessions write to {host.output}; the settings file is {host.settings_file}")
            print("  Ctrl+C stops the server", flush=True)

        try:
            ended_by = asyncio.run(serve(host, folder, page_files(),
                                         plotly.offline.get_plotlyjs(), args.port, ready,
                                         args.max_connections))
        except KeyboardInterrupt:
            ended_by = signal.SIGINT
        except CannotListen as why:
            print(f"{PROG}: error: --port {args.port}: cannot listen on 127.0.0.1:{args.port} "
                  f"({why}); choose another port, or --port 0 for any free one", file=sys.stderr)
            return 2
        finally:
            host.close()
    if ended_by == signal.SIGINT:
        print(f"{PROG}: stopped (Ctrl+C)", file=sys.stderr)
        return 130
    print(f"{PROG}: stopped", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
