"""A program written as pvl programs are, running on kval: it reads a product's PDS3
label, copies its observation into the product's ISIS label and writes that back.

    python3 stamp_isis_label.py PRODUCT_pds3.lbl PRODUCT_isis3.lbl OUTPUT.lbl

Only the import names kval: the rest is pvl's interface."""

import argparse
import datetime

import kval.pvl as pvl


def observation_of(pds3: pvl.PVLModule) -> pvl.PVLGroup:
    """The PDS3 keywords the ISIS label lacks, as an ISIS group."""
    started = pds3["START_TIME"]
    exposure = pds3.get("EXPOSURE_DURATION")
    group = pvl.PVLGroup([("ProductId", pds3["PRODUCT_ID"]), ("StartTime", started)])
    if isinstance(exposure, pvl.Quantity):
        group.append("ExposureDuration", pvl.Quantity(exposure.value, exposure.units.lower()))
    if isinstance(started, datetime.datetime):
        group.append("StartYearDoy", int(started.strftime("%Y%j")))
    return group


def stamped(isis: pvl.PVLModule, observation: pvl.PVLGroup) -> pvl.PVLModule:
    cube = isis["IsisCube"]
    instrument = cube["Instrument"]
    instrument["TargetName"] = instrument["TargetName"].upper()
    instrument.insert_after("TargetName", [("TargetChecked", True)])
    cube.insert_before("Archive", [("Observation", observation)])
    if "Kernels" in cube:
        del cube["Kernels"]
    return isis


def main() -> None:
    options = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    options.add_argument("pds3_label")
    options.add_argument("isis_label")
    options.add_argument("output")
    arguments = options.parse_args()
    pds3 = pvl.load(arguments.pds3_label)
    isis = stamped(pvl.load(arguments.isis_label), observation_of(pds3))
    pvl.dump(isis, arguments.output, encoder=pvl.encoder.ISISEncoder())
    written = pvl.load(arguments.output)
    print(written["IsisCube"]["Observation"]["ProductId"], len(written["IsisCube"]))


if __name__ == "__main__":
    main()
