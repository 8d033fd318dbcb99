#include "libhollin/util/readpass_file.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "libhollin/util/insecure_memzero.h"
#include "libhollin/util/shown_name.h"
#include "libhollin/util/warnp.h"

namespace {

// A line of up to 2047 bytes and its NUL.
constexpr size_t LINEBUF = 2048;

// Read the single line of f into passbuf (LINEBUF bytes); an empty file
// gives the empty string.  Returns -1 after reporting on failure, with the
// file's name as shown.
int
read_one_line(FILE * f, const char * shown, char * passbuf)
{

	if (fgets(passbuf, LINEBUF, f) == nullptr) {
		if (ferror(f)) {
			warnp_errno("fread(%s)", shown);
			return (-1);
		}
		passbuf[0] = '\0';
	}

	// Anything left means a second line or a line longer than the buffer.
	if (fgetc(f) != EOF) {
		warnp_plain("line too long, or more than 1 line in %s",
		    shown);
		return (-1);
	}

	// A read error here leaves unknown whether more followed.
	if (ferror(f)) {
		warnp_errno("fread(%s)", shown);
		return (-1);
	}
	return (0);
}

}

int
readpass_file(char ** passwd, const char * filename)
{
	struct shown_name_buf buf;
	const char * shown = name_shown(filename, &buf);
	FILE * f;
	char passbuf[LINEBUF];
	char iobuf[BUFSIZ];
	int rc = -1;

	if ((f = fopen(filename, "r")) == nullptr) {
		warnp_errno("fopen(%s)", shown);
		goto done;
	}

	// Our own stdio buffer, so that the file's bytes can be wiped too.
	setvbuf(f, iobuf, _IOFBF, sizeof(iobuf));

	if (read_one_line(f, shown, passbuf)) {
		fclose(f);
		goto done;
	}
	if (fclose(f)) {
		warnp_errno("fclose(%s)", shown);
		goto done;
	}

	passbuf[strcspn(passbuf, "\r\n")] = '\0';
	if ((*passwd = strdup(passbuf)) == nullptr) {
		warnp_errno("Cannot allocate memory");
		goto done;
	}
	rc = 0;

done:
	insecure_memzero(passbuf, sizeof(passbuf));
	insecure_memzero(iobuf, sizeof(iobuf));
	return (rc);
}
