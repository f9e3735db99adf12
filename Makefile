# make run   - install what is missing, build, start the workstation from build/app
# make test  - install what is missing, build, run every test
# make test-sanitize - the Qt-free libraries and their tests under ASan + UBSan
# make test-tsan     - the Qt-free libraries and their tests under ThreadSanitizer

JOBS      ?= $(shell nproc)
BUILD     ?= build
ASAN      ?= build-asan
TSAN      ?= build-tsan
GENERATOR := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")

.PHONY: deps configure build run test test-sanitize test-tsan clean

deps:
	bash scripts/install-deps.sh

configure: deps
	@if [ ! -f $(BUILD)/CMakeCache.txt ]; then \
	  cmake -S . -B $(BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo; \
	else cmake $(BUILD) >/dev/null; fi

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	exec $(BUILD)/app/Hollin

test: build
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen QTWEBENGINE_DISABLE_SANDBOX=1 \
	  XDG_RUNTIME_DIR=$(CURDIR)/$(BUILD)/test-runtime \
	  ctest --output-on-failure -j $(JOBS)

test-sanitize: deps
	@if [ ! -f $(ASAN)/CMakeCache.txt ]; then \
	  CC=$$(command -v clang || echo cc) CXX=$$(command -v clang++ || echo c++) \
	  cmake -S . -B $(ASAN) $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug \
	    -DOSTREL_WITH_QT=OFF -DOSTREL_SANITIZE=ON; \
	fi
	cmake --build $(ASAN) -j $(JOBS)
	cd $(ASAN) && XDG_RUNTIME_DIR=$(CURDIR)/$(ASAN)/test-runtime ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS)

test-tsan: deps
	@if [ ! -f $(TSAN)/CMakeCache.txt ]; then \
	  CC=$$(command -v clang || echo cc) CXX=$$(command -v clang++ || echo c++) \
	  cmake -S . -B $(TSAN) $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug \
	    -DOSTREL_WITH_QT=OFF -DOSTREL_SANITIZE=ON -DOSTREL_SANITIZERS=thread; \
	fi
	cmake --build $(TSAN) -j $(JOBS)
	cd $(TSAN) && XDG_RUNTIME_DIR=$(CURDIR)/$(TSAN)/test-runtime TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(CURDIR)/scripts/tsan.supp" \
	  ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD) $(ASAN) $(TSAN)
