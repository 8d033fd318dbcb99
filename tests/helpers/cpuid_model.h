#ifndef TESTS_HELPERS_CPUID_MODEL_H
#define TESTS_HELPERS_CPUID_MODEL_H

#include <array>
#include <initializer_list>
#include <vector>

#include "libhollin/cpusupport/cpusupport.h"
#include "tests/helpers/hooks.h"

// A modelled x86 processor for the feature detectors: the highest standard
// leaf and the registers of leaves 1 and 7 (every other leaf reads as
// zeros).  Every CPUID it answers is recorded, leaf by leaf, in calls.
struct cpuid_model {
	unsigned int maxleaf = 0;
	cpusupport_cpuid_regs leaf1{}, leaf7{};
	std::vector<unsigned int> calls;
};

// The features the detectors look for.
enum class cpuid_feature { SSE2, SSSE3, SSE41, AESNI, RDRAND, SHANI };

// cpuid_model_with(features): a processor with leaves up to 7 that has
// exactly the features named.
struct cpuid_model cpuid_model_with(std::initializer_list<cpuid_feature>
    features);

// cpuid_model_scope: CPUID answers from *model for the scope's lifetime,
// through the cpuid hook; the hooks in force before come back at its end.
// model must outlive the scope.  The queries' cached answers are left
// alone: a query that has already asked keeps its answer, so tests that
// want the model seen by a dispatcher run it in a child of their own (a
// death test) or call the detectors directly.
class cpuid_model_scope {
public:
	explicit cpuid_model_scope(struct cpuid_model & model);
	~cpuid_model_scope();
	cpuid_model_scope(const cpuid_model_scope &) = delete;
	cpuid_model_scope & operator=(const cpuid_model_scope &) = delete;

private:
	hooks_scope hooks_;
	struct cpuid_model * saved_;
};

// feature_cache_scope: the cached answers of the feature queries, as they
// were when the scope began, are back when it ends; in between a test may
// set them (cpusupport_feature_set: a processor modelled by its answers)
// or forget() them all, so
// that each query's next call detects afresh (from the model, under a
// cpuid_model_scope).  Choices the dispatchers have made are not touched.
// Not for use while another thread asks.
class feature_cache_scope {
public:
	feature_cache_scope();
	~feature_cache_scope();
	void forget();
	feature_cache_scope(const feature_cache_scope &) = delete;
	feature_cache_scope & operator=(const feature_cache_scope &) = delete;

private:
	std::array<int, CPUSUPPORT_NFEATURES> saved_;
};

#endif
