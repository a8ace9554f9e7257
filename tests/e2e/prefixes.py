#!/usr/bin/env python3
"""Setup and cleanup of the end-to-end suite's own Wine prefixes.

    prefixes.py setup PREFIX...    make each prefix once (in parallel) and keep a wineserver up
    prefixes.py cleanup PREFIX...  shut those wineservers down (only the suite's own prefixes)
"""
import concurrent.futures
import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import prefix_ready, run_bounded, wine_env  # noqa: E402


def env_for(prefix):
    os.environ["VT_WINEPREFIX"] = prefix
    return wine_env()


def main(argv):
    what, prefixes = argv[1], [os.path.abspath(p) for p in argv[2:]]
    if "e2e" not in "".join(os.path.basename(p) for p in prefixes) or what not in ("setup", "cleanup"):
        print(__doc__, file=sys.stderr)
        return 2
    envs = [env_for(p) for p in prefixes]
    # In parallel: each may take a while (a prefix is made in about 20 s; a wineserver that does
    # not end within about 10 s of -k is killed).
    with concurrent.futures.ThreadPoolExecutor(len(envs)) as pool:
        list(pool.map(prefix_ready if what == "setup" else end_server, envs))
    return 0


def end_server(env):
    if os.path.isdir(env["WINEPREFIX"]):
        run_bounded(["wineserver", "-k"], 40, "el fin del wineserver de " + env["WINEPREFIX"], env=env, check=False)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
