import sys

from strbench.cli import main

sys.exit(main())
