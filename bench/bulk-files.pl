# The many small files of the bulk table, in directories of 100 as in an archive.
#   perl bulk-files.pl make DIR COUNT SIZE BLOCK   COUNT files of SIZE bytes of BLOCK, last 1Ah
#   perl bulk-files.pl trim LIST                   one perl process doing eoftrim-each's job over
#                                                  the NUL-separated names in LIST, a line each
use strict;
use warnings;
use Fcntl qw(:flock);

my ($what, $dir, @rest) = @ARGV;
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
} elsif ($what eq 'trim') {
    # The lease by number: Fcntl does not export it.
    my ($F_SETLEASE, $F_WRLCK) = (1024, 1);
    open my $list, '<', $dir or die "$dir: $!";
    local $/ = "\0";
    my %seen;
    my $failed = 0;
    while (my $name = <$list>) {
        chomp $name;
        my $f;
        unless (open($f, '+<', $name) and flock($f, LOCK_EX | LOCK_NB)
            and fcntl($f, $F_SETLEASE, $F_WRLCK)) {
            print "$name: File not found\n";
            $failed++;
            next;
        }
        my ($dev, $ino, $n) = (stat $f)[0, 1, 7];
        my $outcome;
        if ($seen{"$dev $ino"}++) {
            $outcome = 'Already treated in this run';
        } elsif (!defined sysread($f, my $block, 8192)) {
            $outcome = 'Cannot read file';
        } elsif ($block =~ /\0/) {
            $outcome = 'Skipped as binary';
        } else {
            my $last = substr($block, -1);
            if ($n > length $block) {
                sysseek($f, $n - 1, 0) and sysread($f, $last, 1) or $last = '';
            }
            if ($n > 0 and $last eq "\x1a") {
                $outcome = truncate($f, $n - 1) ? 'EOF removed sucessfully' : 'Cannot truncate file';
            } else {
                $outcome = 'No EOF marker found';
            }
        }
        $failed++ if $outcome =~ /^Cannot/;
        close $f;
        print "$name: $outcome\n";
    }
    exit($failed ? 1 : 0);
} else {
    die "usage: perl bulk-files.pl make DIR ...|trim LIST ...\n";
}
