"""The draws' processor check against what the system says of the processor:
a variant the processor and the system run must be offered (a check that
always answers "no" leaves the wide variants unused on every machine, which
only the speed would show)."""

import sys

import pytest

import _quorvex_probe as probe

# Windows' IsProcessorFeaturePresent numbers for the two wide variants.
PF_AVX2_INSTRUCTIONS_AVAILABLE = 40
PF_AVX512F_INSTRUCTIONS_AVAILABLE = 41


def system_says():
    """{variant: whether the system reports the processor runs it}, or None
    where the system gives no such report."""
    if sys.platform == "win32":
        import ctypes

        present = ctypes.windll.kernel32.IsProcessorFeaturePresent
        return {"avx2": bool(present(PF_AVX2_INSTRUCTIONS_AVAILABLE)),
                "avx512": bool(present(PF_AVX512F_INSTRUCTIONS_AVAILABLE))}
    try:
        with open("/proc/cpuinfo", encoding="ascii", errors="replace") as f:
            flags = next(line for line in f if line.startswith("flags")).split()
    except (OSError, StopIteration):
        return None
    return {"avx2": "avx2" in flags, "avx512": "avx512f" in flags}


@pytest.mark.parametrize("variant", ["avx2", "avx512"])
def test_a_variant_the_system_reports_is_offered(variant):
    said = system_says()
    if said is None:
        pytest.skip("the system reports nothing of the processor's instruction sets")
    if not said[variant]:
        pytest.skip(f"the system reports no {variant} on this processor")
    assert variant in probe.draw_variants()
