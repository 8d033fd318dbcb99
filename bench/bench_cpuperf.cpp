// Cost of the two measurements behind automatic parameter choice: how long
// the speed measurement takes and the figure it reports, and how long the
// memory probe takes with its system queries and control-group files.

#include <benchmark/benchmark.h>

#include <cstddef>

#include "lib-platform/util/memlimit.h"
#include "lib/morvexenc/morvexenc.h"
#include "lib/morvexenc/morvexenc_cpuperf.h"

namespace {

void
BM_cpuperf(benchmark::State & state)
{
	double opps = 0.0, sum = 0.0;

	for (auto _ : state) {
		if (morvexenc_cpuperf(&opps) != RESULT_OK) {
			state.SkipWithError("morvexenc_cpuperf failed");
			return;
		}
		sum += opps;
	}
	state.counters["reported_coreops/s"] = benchmark::Counter(sum /
	    static_cast<double>(state.iterations()));
}
BENCHMARK(BM_cpuperf);

void
BM_memtouse(benchmark::State & state)
{
	size_t memlimit = 0;

	for (auto _ : state) {
		if (memtouse(0, 0.5, &memlimit) != 0) {
			state.SkipWithError("memtouse failed");
			return;
		}
		benchmark::DoNotOptimize(memlimit);
	}
	state.counters["memlimit_bytes"] =
	    benchmark::Counter(static_cast<double>(memlimit));
}
BENCHMARK(BM_memtouse);

}
