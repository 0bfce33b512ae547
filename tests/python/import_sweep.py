"""Building the extension's module under a failed allocation, run as a script in a
process that has not loaded the extension: `import_sweep.py PATH_OF_THE_EXTENSION`.
For each n, a forked process runs the module's initialisation function with its n-th
allocation failing (_testcapi.set_nomemory); it must give the whole module, or raise
MemoryError (RuntimeError naming the class, for a class's type object) and leave a
second run that gives the whole module. Prints how many allocations failed into such
an error and every n whose run did worse (a crash included). Ends at the first n that
the run no longer reaches. The function is called directly, not through the import
system, whose own bookkeeping is not under test here."""
import ctypes
import json
import os
import sys

from _testcapi import remove_mem_hooks, set_nomemory

REGISTERED = ["Capture", "Calibrator", "attribute", "attribute_mcap", "fit_calibrator", "doctor", "curate",
              "select_uploads"]
CLASS_FAILURE = {f"An error occurred while initializing class {name}" for name in REGISTERED[:2]}


def build(init, *failing):
    """Exit status of a build in a forked process, with set_nomemory(*failing): 0 for
    the whole module at once, 1 for the expected error and then the whole module, 2
    for anything else."""
    pid = os.fork()
    if pid != 0:
        return os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1])
    status = 2
    try:
        set_nomemory(*failing)
        try:
            module = init()
        except MemoryError:
            module = None
        except RuntimeError as error:
            module = None if str(error) in CLASS_FAILURE else error
        finally:
            remove_mem_hooks()
        status = 0
        if module is None:
            module, status = init(), 1
        if module.__all__ != REGISTERED or any(getattr(module, name).__name__ != name for name in REGISTERED):
            status = 2
    finally:
        os._exit(status)


def main(path):
    init = ctypes.PyDLL(path).PyInit__native
    init.restype = ctypes.py_object
    statuses = []
    while True:
        n = len(statuses)
        statuses.append(build(init, n, n + 1))
        if statuses[-1] == 0 and build(init, n, 0) == 0:
            break  # the build needs no more than n allocations
    faults = [n for n, status in enumerate(statuses) if status not in (0, 1)]
    print(json.dumps({"points": statuses.count(1), "allocations": n, "faults": faults}))


if __name__ == "__main__":
    main(sys.argv[1])
