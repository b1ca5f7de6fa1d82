"""The grammars a pvl program may name. kval has one reader, lenient or strict: the
grammars of the standards (PVL, ODL, PDS3) ask for the strict reading, the ISIS and Omni
grammars for the lenient one, which reads what those programs write."""

__all__ = ["PVLGrammar", "ODLGrammar", "PDSGrammar", "ISISGrammar", "OmniGrammar"]


class PVLGrammar:
    """The grammar of the PVL standard: strict reading."""

    strict = True

    def __init__(self, *args: object, **kwargs: object) -> None:
        pass


class ODLGrammar(PVLGrammar):
    """The grammar of ODL: strict reading."""


class PDSGrammar(ODLGrammar):
    """The grammar of PDS3 labels: strict reading."""


class ISISGrammar(PVLGrammar):
    """The grammar of ISIS labels: lenient reading."""

    strict = False


class OmniGrammar(PVLGrammar):
    """A grammar that reads labels of every kind: lenient reading (the default)."""

    strict = False
