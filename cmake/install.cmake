# Installation and packaging rules: see the packaging work.
