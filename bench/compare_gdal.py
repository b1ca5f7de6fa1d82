"""GDAL side of bench/compare: opens each file named on standard input (one path a
line) with GDAL's PDS3, VICAR and ISIS3 drivers, repeatedly, in this process, and writes
   path <TAB> driver <TAB> seconds_per_open
driver is "-" when GDAL could not open the file (seconds then 0)."""
import os
import sys
import time

os.environ.setdefault("GDAL_PAM_ENABLED", "NO")
os.environ.setdefault("GDAL_DISABLE_READDIR_ON_OPEN", "EMPTY_DIR")
from osgeo import gdal  # noqa: E402

DRIVERS = ["PDS", "VICAR", "ISIS3"]


def open_label(path):
    return gdal.OpenEx(path, gdal.OF_READONLY | gdal.OF_RASTER, allowed_drivers=DRIVERS)


def main():
    min_seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 0.02
    gdal.PushErrorHandler("CPLQuietErrorHandler")
    for line in sys.stdin:
        path = line.rstrip("\n")
        if not path:
            continue
        dataset = open_label(path)
        if dataset is None:
            print(f"{path}\t-\t0", flush=True)
            continue
        driver = dataset.GetDriver().ShortName
        dataset = None
        calls = 0
        start = time.perf_counter()
        while True:
            dataset = open_label(path)
            dataset = None
            calls += 1
            elapsed = time.perf_counter() - start
            if calls >= 3 and elapsed >= min_seconds:
                break
        print(f"{path}\t{driver}\t{elapsed / calls:.9g}", flush=True)


if __name__ == "__main__":
    main()
