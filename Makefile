# Shorthands for the two commands of the README (which need no make).
.PHONY: run test build package clean

run:
	./run.sh

test:
	./test.sh

build:
	bash scripts/setup.sh

package:
	bash scripts/setup.sh
	bash scripts/package.sh

clean:
	rm -rf build
