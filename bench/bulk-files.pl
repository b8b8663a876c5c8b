# The many small files of the bulk table, in directories of 100 as in an archive.
#   perl bulk-files.pl make DIR COUNT SIZE BLOCK   COUNT files of SIZE bytes of BLOCK, last 1Ah
#   perl bulk-files.pl restore DIR SIZE            every file SIZE bytes again, last 1Ah
#   perl bulk-files.pl cut DIR SIZE                prints how many files are one byte short
#   perl bulk-files.pl exec DIR COMMAND...         runs COMMAND with every file's name after it
use strict;
use warnings;
use File::Find;

my ($what, $dir, @rest) = @ARGV;
my @files;

sub each_file {
    find({no_chdir => 1, wanted => sub { push @files, $_ if -f $_ }}, $dir);
    return @files;
}

if ($what eq 'make') {
    my ($count, $size, $block) = @rest;
    open my $in, '<', $block or die "$block: $!";
    binmode $in;
    read($in, my $text, $size - 1) == $size - 1 or die "$block: too short";
    for my $i (0 .. $count - 1) {
        my $sub = sprintf '%s/d%03d', $dir, int($i / 100);
        -d $sub or mkdir $sub or die "$sub: $!";
        my $name = sprintf '%s/f%05d.txt', $sub, $i;
        open my $out, '>', $name or die "$name: $!";
        binmode $out;
        print $out $text, "\x1a" or die "$name: $!";
        close $out or die "$name: $!";
    }
} elsif ($what eq 'restore') {
    my ($size) = @rest;
    for my $name (each_file()) {
        open my $f, '+<', $name or die "$name: $!";
        sysseek($f, $size - 1, 0) and syswrite($f, "\x1a") == 1 and truncate($f, $size)
            or die "$name: $!";
        close $f or die "$name: $!";
    }
} elsif ($what eq 'cut') {
    my ($size) = @rest;
    print scalar(grep { -s $_ == $size - 1 } each_file()), "\n";
} elsif ($what eq 'exec') {
    @rest or die "bulk-files.pl exec: no command\n";
    exec { $rest[0] } @rest, sort(each_file()) or die "$rest[0]: $!";
} else {
    die "usage: perl bulk-files.pl make|restore|cut|exec DIR ...\n";
}
