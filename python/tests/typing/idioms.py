"""The idioms of the guide and the package documentation, as a program mypy checks."""

import datetime
import io
import pickle
from collections.abc import MutableMapping

import kval

label = kval.load("image.lbl")
lines = label["IMAGE"]["LINES"]
label["IMAGE"]["NOTE"] = "checked"
total: int = label["IMAGE"]["LINES"] * label["IMAGE"]["LINE_SAMPLES"]
kval.dump(label, "image_edited.lbl")
again = kval.loads(kval.dumps(label, style="isis"))
for name, value in label.items():
    print(name, value)
for name in label:
    print(label[name])
notes = label.getall("NOTE")
label.append("NOTE", "again")
del label["NOTE"]
start = label["START_TIME"].value
when: datetime.datetime = label["START_TIME"].value
stamp = kval.DateTime(datetime.date(2003, 7, 14)).value
mapping: MutableMapping[str, object] = label
label.update({"A": 1})
label.setdefault("B", {1, 2})
image = kval.Label([("LINES", 10)], kind="OBJECT")
label["IMAGE"] = image
with open("image.cub", "r") as text:
    cube = kval.load(text)
cube = kval.load(io.BytesIO(b"A = 1\nEND\n"), limit=None, strict=True)
copy = pickle.loads(pickle.dumps(label))
for repair in label.repairs:
    print(repair.line, repair.column, repair.message)
try:
    kval.loads("A = = 1")
except kval.ParseError as error:
    print(error.line, error.column, error.label)
quantity = kval.Quantity(12.5, "KM")
print(quantity.value, quantity.units, label.kind)
with kval.edit("image.lbl") as document:
    document.set("IMAGE/LINES", 2048)
    document.add("IMAGE/NOTE", '"checked"')
