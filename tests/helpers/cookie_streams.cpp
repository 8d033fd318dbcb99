#include "tests/helpers/cookie_streams.h"

#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

struct reader {
	std::vector<uint8_t> data;
	size_t pos;
	size_t piece;
	size_t fail_after;
};

ssize_t
reader_read(void * cookie, char * buf, size_t size)
{
	reader * R = static_cast<reader *>(cookie);

	if (R->pos >= R->fail_after) {
		errno = EIO;
		return (-1);
	}
	size_t n = std::min({size, R->piece, R->data.size() - R->pos,
	    R->fail_after - R->pos});
	if (n != 0)
		memcpy(buf, R->data.data() + R->pos, n);
	R->pos += n;
	return (static_cast<ssize_t>(n));
}

// Only telling the position is needed (ftell); it cannot move past the end.
int
reader_seek(void * cookie, off64_t * offset, int whence)
{
	reader * R = static_cast<reader *>(cookie);
	off64_t base = (whence == SEEK_SET) ? 0 : (whence == SEEK_CUR) ?
	    static_cast<off64_t>(R->pos) : static_cast<off64_t>(R->data.size());
	off64_t to = base + *offset;

	if ((to < 0) || (static_cast<size_t>(to) > R->data.size())) {
		errno = EINVAL;
		return (-1);
	}
	R->pos = static_cast<size_t>(to);
	*offset = to;
	return (0);
}

int
reader_close(void * cookie)
{

	delete static_cast<reader *>(cookie);
	return (0);
}

using writer = cookie_writer::state;

ssize_t
writer_write(void * cookie, const char * buf, size_t size)
{
	writer * W = static_cast<writer *>(cookie);
	size_t room = W->capacity - std::min(W->capacity, W->sink->size());

	if (W->writes != nullptr)
		W->writes->push_back(size);

	size_t n = std::min(size, room);

	if (W->fail_once) {
		// The one write that passes capacity keeps the bytes before it
		// and fails; every other write is accepted whole.
		if (W->failed || (size <= room))
			n = size;
		else {
			W->failed = true;
			errno = ENOSPC;
		}
	} else if (room == 0) {
		// A write function reports failure by returning 0, never -1.
		errno = ENOSPC;
		return (0);
	}
	W->sink->insert(W->sink->end(), buf, buf + n);
	return (static_cast<ssize_t>(n));
}

int
writer_close(void * cookie)
{

	delete static_cast<writer *>(cookie);
	return (0);
}

// A stream over the writer W; close is null if W is not the stream's to
// free.
FILE *
writer_stream(writer * W, int (* close)(void *))
{
	cookie_io_functions_t io = {nullptr, writer_write, nullptr, close};
	FILE * f;

	if ((f = fopencookie(W, "w", io)) != nullptr)
		setvbuf(f, nullptr, _IONBF, 0);
	return (f);
}

}

FILE *
cookie_reader_open(const std::vector<uint8_t> & data, size_t piece,
    size_t fail_after)
{
	cookie_io_functions_t io = {reader_read, nullptr, reader_seek,
	    reader_close};
	reader * R = new reader{data, 0, piece, fail_after};
	FILE * f;

	if ((f = fopencookie(R, "r", io)) == nullptr)
		delete R;
	return (f);
}

FILE *
cookie_writer_open(std::vector<uint8_t> * sink, size_t capacity,
    std::vector<size_t> * writes)
{
	writer * W = new writer{sink, capacity, writes, false, false};
	FILE * f;

	if ((f = writer_stream(W, writer_close)) == nullptr)
		delete W;
	return (f);
}

cookie_writer::cookie_writer(std::vector<uint8_t> * sink, size_t capacity,
    bool fail_once) : st_{sink, capacity, nullptr, fail_once, false}
{

	f = writer_stream(&st_, nullptr);
}

cookie_writer::~cookie_writer()
{

	if (f != nullptr)
		fclose(f);
}
