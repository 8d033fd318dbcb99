#!/usr/bin/perl
# usage: messages.pl SOURCE... < MANUAL_TEXT
#
# Prints each message of the sources that the rendered manual page on
# standard input does not show, and exits 1 if there is one.  A message is
# the format (or, for "%s", the literal argument) of every call that reports
# on standard error, the self-test warnings, the library's result texts and
# the passphrase prompts; a format's conversions match any words, and white
# space matches any white space.  The usage text (checked against the
# synopsis) and fragments without a word are left out.
use strict;
use warnings;

my $lits = qr/((?:"(?:[^"\\]|\\.)*"\s*)+)/;
my $report = qr/\b(?:warnp_plain|warnp_errno|libhollin_warnx?|message|
    cpusupport_selftest_failed|fprintf\s*\(\s*stderr\s*,)/x;

# The text of adjacent literals, escapes of new lines dropped.
sub text {
	my ($l) = @_;
	my $s = '';
	$s .= $1 while $l =~ /"((?:[^"\\]|\\.)*)"/g;
	$s =~ s/\\n//g;
	$s =~ s/\\(.)/$1/g;
	return $s;
}

my @messages;
local $/;
for my $f (@ARGV) {
	open(my $fh, '<', $f) or die "$f: $!\n";
	my $src = <$fh>;
	$src =~ s{//[^\n]*}{}g;
	while ($src =~ /$report\s*\(?\s*$lits(?:,\s*$lits)?/g) {
		my ($fmt, $arg) = ($1, $2);
		push @messages, text(($arg && text($fmt) eq '%s') ? $arg : $fmt);
	}
	push @messages, text($1)
	    while $src =~ /\bconst char \*\s*(?:FAST_WARNING|prompt)\s*=\s*$lits/g;
	push @messages, text($1) while $src =~ /\bconfirm\s*\?\s*$lits/g;
	if ($src =~ /texts\[\]\s*=\s*\{(.*?)\};/s) {
		my $t = $1;
		push @messages, text($1) while $t =~ /$lits,/g;
	}
	push @messages, text($1) while $src =~ /\breturn\s*\(\s*$lits\)/g;
}

my $manual = <STDIN>;
$manual =~ s/\s+/ /g;
my (%seen, $missing);
for my $m (@messages) {
	next if $seen{$m}++ || $m =~ /^usage: / || $m eq 'Success' ||
	    $m !~ /[A-Za-z]{3}/;
	my $re = join('', map {
		/^%/ ? '.+?' : /^\s+$/ ? '\s+' : quotemeta($_)
	} grep { length } split(/(%[-#0-9.]*[a-z]+|\s+)/, $m));
	$re =~ s/^\\s\+//;
	next if $manual =~ /$re/;
	print "$m\n";
	$missing = 1;
}
exit($missing ? 1 : 0);
