BUILD ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
JOBS ?= $(shell nproc)
SANITIZE := -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer
# Every process writes its sanitizer reports to a file of its own here (the workers that tests
# start too); any report fails the run.
ASAN_LOGS := $(CURDIR)/$(ASAN_BUILD)/sanitizer-reports
TSAN_LOGS := $(CURDIR)/$(TSAN_BUILD)/sanitizer-reports
# Every finding ends the test with an error; leaks are findings too.
SANITIZE_ENV := ASAN_OPTIONS=detect_leaks=1:log_path=$(ASAN_LOGS)/report \
	LSAN_OPTIONS=suppressions=$(CURDIR)/scripts/lsan.supp:print_suppressions=0 \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:log_path=$(ASAN_LOGS)/report
TSAN := -fsanitize=thread -fno-omit-frame-pointer
# Every data race ends the test with an error; only uninstrumented system libraries are suppressed.
TSAN_ENV := TSAN_OPTIONS=suppressions=$(CURDIR)/scripts/tsan.supp:halt_on_error=1:exitcode=66:second_deadlock_stack=1:log_path=$(TSAN_LOGS)/report
# AT='YYYY-MM-DD HH:MM:SS' (UTC) runs the tests with their clocks moved to that moment.
RUN_TESTS = $(if $(AT),python3 $(CURDIR)/scripts/suite-at.py "$(AT)" .,ctest --output-on-failure -j $(JOBS))

.PHONY: deps configure build test run bench clean sanitize tsan

deps:
	@bash scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@cd $(BUILD) && $(RUN_TESTS)

# The same tests built with AddressSanitizer and UndefinedBehaviorSanitizer, in their own folder.
sanitize: deps
	@cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DCMAKE_CXX_FLAGS="$(SANITIZE)" -DCMAKE_EXE_LINKER_FLAGS="$(SANITIZE)" >/dev/null
	@rm -rf $(ASAN_LOGS) && mkdir -p $(ASAN_LOGS)
	@$(SANITIZE_ENV) cmake --build $(ASAN_BUILD) -j $(JOBS)
	@cd $(ASAN_BUILD) && $(SANITIZE_ENV) $(RUN_TESTS); status=$$?; \
		bash $(CURDIR)/scripts/sanitizer-reports.sh $(ASAN_LOGS) || status=1; exit $$status

# The same tests built with ThreadSanitizer, in their own folder.
tsan: deps
	@cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DCMAKE_CXX_FLAGS="$(TSAN)" -DCMAKE_EXE_LINKER_FLAGS="$(TSAN)" >/dev/null
	@rm -rf $(TSAN_LOGS) && mkdir -p $(TSAN_LOGS)
	@$(TSAN_ENV) cmake --build $(TSAN_BUILD) -j $(JOBS)
	@cd $(TSAN_BUILD) && $(TSAN_ENV) $(RUN_TESTS); status=$$?; \
		bash $(CURDIR)/scripts/sanitizer-reports.sh $(TSAN_LOGS) || status=1; exit $$status

run: build
	@$(BUILD)/app/brontix

bench: build
	@for b in $(BUILD)/bench/bench_*; do echo "== $$b"; $$b; done

clean:
	@rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD)
