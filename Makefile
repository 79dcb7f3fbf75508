# The two commands of the README: `make run` and `make test`.
.PHONY: run test build package clean

run:
	scripts/setup.sh
	./build/launcher/mirune

test:
	scripts/setup.sh --test
	scripts/test.sh

build:
	scripts/setup.sh

package:
	scripts/setup.sh
	scripts/package.sh

clean:
	rm -rf build
