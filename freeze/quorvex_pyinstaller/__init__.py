"""PyInstaller's hooks for the plug-in's modules, found through the
`pyinstaller40` entry point of the distribution: a host frozen with the
plug-in installed gets every module the plug-in imports from C, which
PyInstaller's analysis of Python code cannot see."""

import os


def get_hook_dirs():
    return [os.path.dirname(os.path.abspath(__file__))]
