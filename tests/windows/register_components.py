"""Registers the Windows test components in this (Wine) prefix: for every class that the library
serves (its zt_classes), HKLM\\Software\\Microsoft\\WindowsRuntime\\ActivatableClassId\\<class>
with ActivationType 0 (in-process) and DllPath the library, in the 64-bit view. This replaces
what the prefix had for a class (Wine's own stub of ApiInformation among them), so use it only
in a prefix made for the tests. Run by scripts/windows-check with the test interpreter:

    python.exe register_components.py <Windows path of zorbic_test_components.dll>
"""

import ctypes
import sys
import winreg

CLASS_KEY = r"Software\Microsoft\WindowsRuntime\ActivatableClassId"


def main() -> int:
    path = sys.argv[1]
    library = ctypes.CDLL(path)
    library.zt_classes.restype = ctypes.c_int
    library.zt_classes.argtypes = [ctypes.c_wchar_p, ctypes.c_int]
    length = library.zt_classes(None, 0)
    buffer = ctypes.create_unicode_buffer(length + 1)
    library.zt_classes(buffer, length + 1)
    access = winreg.KEY_ALL_ACCESS | winreg.KEY_WOW64_64KEY
    for name in buffer.value.splitlines():
        with winreg.CreateKeyEx(winreg.HKEY_LOCAL_MACHINE, CLASS_KEY + "\\" + name, 0,
                                access) as key:
            winreg.SetValueEx(key, "ActivationType", 0, winreg.REG_DWORD, 0)
            winreg.SetValueEx(key, "DllPath", 0, winreg.REG_SZ, path)
            winreg.SetValueEx(key, "Threading", 0, winreg.REG_DWORD, 0)  # both
        print(f"registered {name}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
