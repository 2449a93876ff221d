# The installer imports these from C when it runs at import: the file
# services (io for a rewrite in place), and the lock of a file (fcntl on POSIX, msvcrt on Windows; the
# one the platform lacks is skipped by PyInstaller).
hiddenimports = ["builtins", "hashlib", "io", "os", "tempfile", "time", "sys", "fcntl", "msvcrt"]
