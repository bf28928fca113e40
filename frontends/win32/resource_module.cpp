// The code of the resource-only libraries the Win32 tests load the dialog templates from: none.
