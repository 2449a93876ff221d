# The strategy module binds these at import, from C: the host's own Rotavo and
# Live_Graph come with the host; the standard library's modules must be
# bundled for it.
hiddenimports = ["builtins", "datetime", "json", "operator", "os", "random", "time"]
