"""Smoke test of an installed wheel, in the environment it was installed in
(on Windows: a fresh virtual environment with only the wheel).

Loads both modules as a host would: the installer, pointed at a bundle folder
with copies of the test front end, patches the page and the script; the
strategy module, with the recording stand-ins as the host's modules, answers
a simulation and an estimate. On Windows each installed .pyd is then checked
for its exports and DLLs (field/dll_check.py, read with pefile).

    python field/smoke.py
"""

import os
import random
import shutil
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FRONT_END = os.path.join(ROOT, "tests", "installer", "front_end")


def installer_patches_a_bundle():
    with tempfile.TemporaryDirectory() as bundle:
        for name in ("index.html", "scripts.js"):
            shutil.copy(os.path.join(FRONT_END, name), bundle)
        sys._MEIPASS = bundle
        try:
            import Add_strategy_Quorvex
        finally:
            del sys._MEIPASS
        with open(os.path.join(bundle, "index.html")) as f:
            page = f.read()
        with open(os.path.join(bundle, "scripts.js")) as f:
            script = f.read()
    assert Add_strategy_Quorvex.base_path == bundle
    assert page.count('<option value="Quorvex">Quorvex</option>') == 1, "page not patched"
    assert script.count("function toggleQuorvexOptions()") == 1, "script not patched"
    return Add_strategy_Quorvex


def strategy_answers():
    sys.path.insert(0, os.path.join(ROOT, "tests", "standins"))
    import Quorvex

    random.seed(12)
    assert Quorvex.Quorvex_Simulator(1, 100, 10, 100) in ("yes", "no")
    percentage = Quorvex.Quorvex_Percentage(1, 100, 10, 100, True)
    assert isinstance(percentage, float) and 0 <= percentage <= 100, percentage
    return Quorvex, percentage


def main():
    installer = installer_patches_a_bundle()
    strategy, percentage = strategy_answers()
    print(f"installer patched a bundle; Quorvex_Percentage(1, 100, 10, 100) = {percentage} "
          f"for seed 12")
    modules = [installer.__file__, strategy.__file__]
    if sys.platform == "win32":
        sys.path.insert(0, os.path.join(ROOT, "field"))
        import dll_check

        return dll_check.main(["--reader", "pefile", *modules])
    print("not on Windows: the DLL check is left to the cross-build check (./run windows)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
