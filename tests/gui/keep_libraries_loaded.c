// SPDX-License-Identifier: MIT
// Preloaded into the sender in sanitizer builds of the GUI tests: dlclose does
// nothing, so a GL driver that the process unloads stays mapped and the leak
// checker at exit can still name its allocations (and tell them from ours)
// instead of reporting them from an unknown module.
int dlclose(void* handle)
{
    (void)handle;
    return 0;
}
