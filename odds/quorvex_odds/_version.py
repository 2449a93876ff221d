# The release of the plug-in: the one place it is stated. The build reads it
# for the distribution's metadata and the Windows modules' version resource.
__version__ = "0.2.0"
