/*
 * Turns the portable core's inline pieces into functions that other translation units can link
 * against.
 */
#include "tests/helpers/salsa20_chain.h"

#include "lib/crypto/crypto_morvex_smix_rounds.h"

template <int ROUNDS>
void
salsa20_chain(uint32_t B[16], uint64_t count)
{
	uint32_t X[16];

	for (int i = 0; i < 16; i++)
		X[i] = B[i];
	// A count of 0 runs no core and leaves B as it was.
	for (uint64_t i = 0; i < count; i++)
		crypto_morvex_salsa20<ROUNDS>(X);
	for (int i = 0; i < 16; i++)
		B[i] = X[i];
}

template void salsa20_chain<8>(uint32_t B[16], uint64_t count);
template void salsa20_chain<20>(uint32_t B[16], uint64_t count);

uint64_t
salsa20_integerify(const uint32_t * X, size_t r)
{

	return (crypto_morvex_integerify(X, r));
}
