"""python -m tavlin: the tavlin command."""

from ._cli import console_main

console_main()
