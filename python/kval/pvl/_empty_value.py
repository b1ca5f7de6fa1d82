"""The value of a name whose value is missing in the label."""

from typing import Any

__all__ = ["EmptyValueAtLine"]


class EmptyValueAtLine(str):
    """The value of a name the label gives no value (``NAME =`` and then the next
    statement): an empty text that knows the line where the value was found missing."""

    lineno: int

    def __new__(cls, lineno: int, *args: Any, **kwargs: Any) -> "EmptyValueAtLine":
        made = super().__new__(cls, "")
        made.lineno = lineno
        return made

    def __getnewargs__(self) -> "tuple[int]":  # type: ignore[override]
        return (self.lineno,)

    def __int__(self) -> int:
        return 0

    def __float__(self) -> float:
        return 0.0

    def __repr__(self) -> str:
        return "%s(%d does not have a value. Treat as an empty string)" % (type(self).__name__, self.lineno)
