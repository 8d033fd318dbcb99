#include "tests/helpers/cpuid_model.h"

namespace {

// The model the cpuid hook answers from (the hook is a plain function).
// Leaves beyond maxleaf answer too, so that a detector asking one it must
// not ask shows in its result as well as in calls.
cpuid_model * current;

void
model_cpuid(unsigned int leaf, unsigned int, cpusupport_cpuid_regs * r)
{

	current->calls.push_back(leaf);
	if (leaf == 0)
		*r = {current->maxleaf, 0, 0, 0};
	else if (leaf == 1)
		*r = current->leaf1;
	else if (leaf == 7)
		*r = current->leaf7;
	else
		*r = {0, 0, 0, 0};
}

}

cpuid_model
cpuid_model_with(std::initializer_list<cpuid_feature> features)
{
	// Where each feature shows: leaf 1 or 7, its register and bit.
	using F = cpuid_feature;
	constexpr struct {
		F feature;
		unsigned int leaf;
		unsigned int cpusupport_cpuid_regs::* reg;
		int bit;
	} bits[] = {
		{F::SSE2, 1, &cpusupport_cpuid_regs::edx, 26},
		{F::SSSE3, 1, &cpusupport_cpuid_regs::ecx, 9},
		{F::SSE41, 1, &cpusupport_cpuid_regs::ecx, 19},
		{F::AESNI, 1, &cpusupport_cpuid_regs::ecx, 25},
		{F::RDRAND, 1, &cpusupport_cpuid_regs::ecx, 30},
		{F::SHANI, 7, &cpusupport_cpuid_regs::ebx, 29},
	};
	cpuid_model m;

	m.maxleaf = 7;
	for (cpuid_feature f : features) {
		for (const auto & b : bits) {
			cpusupport_cpuid_regs & regs = (b.leaf == 1) ?
			    m.leaf1 : m.leaf7;

			if (b.feature == f)
				regs.*b.reg |= 1u << b.bit;
		}
	}
	return (m);
}

cpuid_model_scope::cpuid_model_scope(cpuid_model & model) : saved_(current)
{

	current = &model;
	hooks_->cpuid = model_cpuid;
}

cpuid_model_scope::~cpuid_model_scope()
{

	current = saved_;
}

feature_cache_scope::feature_cache_scope()
{

	for (int f = 0; f < CPUSUPPORT_NFEATURES; f++)
		saved_[f] = cpusupport_feature_state(
		    static_cast<cpusupport_feature>(f));
}

void
feature_cache_scope::forget()
{

	for (int f = 0; f < CPUSUPPORT_NFEATURES; f++)
		cpusupport_feature_set(static_cast<cpusupport_feature>(f), -1);
}

feature_cache_scope::~feature_cache_scope()
{

	for (int f = 0; f < CPUSUPPORT_NFEATURES; f++)
		cpusupport_feature_set(static_cast<cpusupport_feature>(f),
		    saved_[f]);
}
