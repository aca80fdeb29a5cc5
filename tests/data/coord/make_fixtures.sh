#!/bin/sh
# Makes the projection reference tables of the coord tests with PROJ's `proj`
# tool (Debian package proj-bin, made with PROJ 9.1.1). Run once by hand from
# this folder; the tables are committed and the tests never need PROJ.
#
#   apt-get install -y proj-bin
#   sh make_fixtures.sh
#
# Every latitude and longitude is a multiple of 1/64 degree, so the decimal
# text given to PROJ is exactly the 4-byte real the tests pass to our routines.
set -eu

# Lambert conformal conic on the run's parameters: a grid over California and
# points further away, 0 to 85 N and 60 to 180 W.
{
  echo "# lat lon x y: proj -f %.6f +proj=lcc +lat_1=30 +lat_2=60 +lat_0=37 +lon_0=-120.5 +R=6370000 +units=m"
  {
    for lat in 32.515625 33.75 35 36.25 37 38.5 39.75 41.015625 42; do
      for lon in -124.5 -122.984375 -121.25 -120.5 -118.75 -117.125 -115.5 -114.015625; do
        echo "$lat $lon"
      done
    done
    cat <<'POINTS'
5.25 -150
19.5 -155.5
21.296875 -157.859375
61.21875 -149.890625
71.296875 -156.78125
84.5 -120.5
60 -120.5
30 -100
45.5 -73.5625
25.765625 -80.1875
9.9375 -84.078125
53.5 -60.5
30.015625 -179.984375
79.5 -70
0.5 -120.5
POINTS
  } | while read -r lat lon; do
    printf '%s %s ' "$lat" "$lon"
    echo "$lon $lat" | proj -f %.6f +proj=lcc +lat_1=30 +lat_2=60 +lat_0=37 +lon_0=-120.5 +R=6370000 +units=m
  done
} > lcc_proj.txt

# Transverse Mercator of each point in its UTM zone, within 3 degrees of the
# central meridian 6*zone-183, 80 S to 84 N. PROJ's tmerc has no false
# easting here: the table gives x without the 500000 m.
{
  echo "# zone lat lon x y: proj -f %.6f +proj=tmerc +lon_0=<6*zone-183> +k_0=0.9996 +R=6370000"
  i=0
  for zone in 1 2 5 9 10 11 14 17 22 27 30 31 32 33 34 36 41 45 48 51 53 55 58 60; do
    for lat in -79.984375 -61.5 -33.921875 -0.75 0 12.015625 37.5 45.5 63.828125 83.984375; do
      i=$((i + 1))
      case $((i % 7)) in
        0) off=-2.984375 ;; 1) off=-1.75 ;; 2) off=-0.390625 ;; 3) off=0 ;;
        4) off=0.984375 ;; 5) off=2.25 ;; *) off=2.984375 ;;
      esac
      cm=$((6 * zone - 183))
      lon=$(awk -v c="$cm" -v o="$off" 'BEGIN { printf "%.10g", c + o }')
      printf '%s %s %s ' "$zone" "$lat" "$lon"
      echo "$lon $lat" | proj -f %.6f +proj=tmerc +lon_0="$cm" +k_0=0.9996 +R=6370000
    done
  done
} > tmerc_proj.txt
