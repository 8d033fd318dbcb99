#include "libhollin/util/warnp.h"

int
main(int argc, char * argv[])
{

	(void)argc;
	if (argv[0] != nullptr)
		warnp_setprogname(argv[0]);
	warnp_plain("under construction");
	return (1);
}
