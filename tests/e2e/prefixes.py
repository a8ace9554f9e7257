#!/usr/bin/env python3
"""Setup and cleanup of the end-to-end suite's own Wine prefixes.

    prefixes.py setup PREFIX...    make each prefix once (in parallel) and keep a wineserver up
    prefixes.py cleanup PREFIX...  shut those wineservers down (only the suite's own prefixes)
"""
import concurrent.futures
import os
import subprocess
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import prefix_ready, wine_env  # noqa: E402


def env_for(prefix):
    os.environ["VT_WINEPREFIX"] = prefix
    return wine_env()


def main(argv):
    what, prefixes = argv[1], [os.path.abspath(p) for p in argv[2:]]
    if "e2e" not in "".join(os.path.basename(p) for p in prefixes) or what not in ("setup", "cleanup"):
        print(__doc__, file=sys.stderr)
        return 2
    envs = [env_for(p) for p in prefixes]
    if what == "setup":
        with concurrent.futures.ThreadPoolExecutor(len(envs)) as pool:
            list(pool.map(prefix_ready, envs))
    else:
        for env in envs:
            if os.path.isdir(env["WINEPREFIX"]):
                subprocess.run(["wineserver", "-k"], env=env, check=False)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
