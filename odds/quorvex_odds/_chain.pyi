# The chain's native builder and band solver: an internal module whose
# results odds() and chain() read and type; to a type checker its names are
# taken as they come.
from typing import Any

def __getattr__(name: str) -> Any: ...
