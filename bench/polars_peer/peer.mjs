#!/usr/bin/env node
// gridmean's job written with Polars (nodejs-polars), as a Polars user would
// write it: a yardstick for gridmean's speed beside the DuckDB peer, not a
// replacement for the tool.
//
//   node bench/polars_peer/peer.mjs RECORDS.csv [--data DIR] [--out DIR] [--verbose]
//
// Threads: Polars takes POLARS_MAX_THREADS from the environment (default:
// every processor).
//
// Reads the 108 monthly files PM_Jorv_<domain>1KM.<yyyymm>.csv from --data
// (default: the working folder) in one lazy scan over a glob, and the record
// table RECORDS.csv, and writes into --out (default: the working folder)
//   summary.csv     idnumber,GridX,GridY,<one mean per value column>
//   <column>.csv    id,YY_in,MM_in,YY_out,MM_out,t1..t36: the window as given,
//                   then the values of its months inside 2000-01..2002-12
// one row per located record, in the order of the record table. Plain CSV,
// not gridmean's fixed-width text: the same content, not the same bytes.
//
// What it does as gridmean does: the spherical Lambert conformal conic
// projection in expressions (radius 6370000 m, parallels 30/60, origin
// 37/-120.5, pi taken as 3.1415926535, latitude and longitude read as 4-byte
// reals), the domains tried SFBA, SAC, LA, the cell index truncated from
// km - origin + 1, records given by cell (GridX, GridY, which.bb) when the
// table has no latitude and longitude, the window clipped to 2000-01..2002-12
// (a start year before 2000 starts at 2000-01), values held as 4-byte reals
// and floored to 1.0e-30, a month in which a listed cell has no line counted
// as 0.0, a cell listed in no month of its domain never located, the means
// summed in 4-byte reals month by month (a list mean of a 4-byte list).
//
// What it leaves out: gridmean's stops and run-time errors on bad content (a
// bad line here is Polars' error or a null), the slash and semicolon fields,
// the less common number notations, a cell listed twice in one file (its
// list then holds both lines, and its later months move up by one).
//
// Polars details that matter here: a JavaScript number literal is a Float64
// (it would turn a Float32 list or an Int32 column into Float64), so every
// literal is cast; a join does not keep the row order, so the records carry
// a row index to sort by; building an expression object costs about half a
// millisecond, so the 36 month expressions are built once and every value
// column is written through them.
import pl from 'nodejs-polars';
import fs from 'node:fs';
import path from 'node:path';
import process from 'node:process';
import { performance } from 'node:perf_hooks';

function usage(message) {
  if (message) process.stderr.write(`peer.mjs: ${message}\n`);
  process.stderr.write('usage: node peer.mjs RECORDS.csv [--data DIR] [--out DIR] [--verbose]\n');
  process.exit(2);
}

function parseArgs(argv) {
  const o = { records: null, data: '.', out: '.', verbose: false };
  for (let i = 0; i < argv.length; ++i) {
    const a = argv[i];
    const value = () => (i + 1 < argv.length ? argv[++i] : usage(`${a} needs a value`));
    if (a === '--data') o.data = value();
    else if (a === '--out') o.out = value();
    else if (a === '--verbose') o.verbose = true;
    else if (a === '-h' || a === '--help') usage();
    else if (a.startsWith('-')) usage(`unknown option ${a}`);
    else if (o.records === null) o.records = a;
    else usage('one record table only');
  }
  if (o.records === null) usage('no record table given');
  return o;
}

const FIRST_YEAR = 2000;
const MONTHS = 36; // 2000-01 .. 2002-12
const DOMAINS = [
  // name, x and y of the grid origin in km, cells in x and y
  ['SFBA', -189, 25, 100, 108],
  ['SAC', -113, 145, 80, 64],
  ['LA', 167, -371, 136, 88],
];
const PI = 3.1415926535;
const RADIUS = 6370000.0;

// Typed literals: a bare number would be a Float64.
const i32 = (v) => pl.lit(v).cast(pl.Int32);
const f32 = (v) => pl.lit(v).cast(pl.Float32);
const f64 = (v) => pl.lit(v).cast(pl.Float64);

// The first line of a CSV file, split at its commas.
function header(file) {
  const fd = fs.openSync(file, 'r');
  const buf = Buffer.alloc(65536);
  const got = fs.readSync(fd, buf, 0, buf.length, 0);
  fs.closeSync(fd);
  const text = buf.subarray(0, got).toString('latin1');
  const end = text.search(/\r?\n/);
  return (end < 0 ? text : text.slice(0, end)).split(',').map((s) => s.trim());
}

async function main() {
  const o = parseArgs(process.argv.slice(2));
  const data = path.resolve(o.data);
  const out = path.resolve(o.out);
  const records = path.resolve(o.records);
  const started = performance.now();
  let last = started;
  const step = (what) => {
    if (!o.verbose) return;
    const now = performance.now();
    process.stderr.write(`peer.mjs: ${((now - last) / 1000).toFixed(3)} s  ${what}\n`);
    last = now;
  };

  // All 108 monthly files, as gridmean insists: the glob would quietly take
  // fewer.
  const missing = [];
  for (let t = 0; t < MONTHS; ++t) {
    const stamp = `${FIRST_YEAR + Math.floor(t / 12)}${String((t % 12) + 1).padStart(2, '0')}`;
    for (const [name] of DOMAINS) {
      const file = path.join(data, `PM_Jorv_${name}1KM.${stamp}.csv`);
      if (!fs.existsSync(file)) missing.push(file);
    }
  }
  if (missing.length) throw new Error(`${missing.length} monthly files missing, such as ${missing[0]}`);

  // The value columns are named by the last monthly file's header, as
  // gridmean does; the first two columns are the cell indices.
  const lastFile = path.join(data, 'PM_Jorv_LA1KM.200212.csv');
  const names = header(lastFile);
  if (names.length < 3) throw new Error(`${lastFile}: fewer than three columns`);
  const values = names.slice(2);
  // Numbered, so that no value column's name can meet another column's.
  const lists = values.map((v, k) => ({ name: v, list: `v${k + 1}` }));

  // Every monthly file in one lazy scan, its domain (1, 2, 3 in the order
  // tried) and month (0 .. 35 from 2000-01) joined from a table of the 108
  // file names (cheaper than a pattern taken apart on every line); values
  // as 4-byte reals floored to 1.0e-30 (NaN included).
  const schema = { GridX: pl.Int32, GridY: pl.Int32 };
  for (const v of values) schema[v] = pl.Float32;
  const fileTable = { file: [], domain: [], t: [] };
  DOMAINS.forEach(([name], d) => {
    for (let t = 0; t < MONTHS; ++t) {
      const stamp = `${FIRST_YEAR + Math.floor(t / 12)}${String((t % 12) + 1).padStart(2, '0')}`;
      fileTable.file.push(path.join(data, `PM_Jorv_${name}1KM.${stamp}.csv`));
      fileTable.domain.push(d + 1);
      fileTable.t.push(t);
    }
  });
  const fileFrame = pl
    .DataFrame(fileTable, { schema: { file: pl.String, domain: pl.Int32, t: pl.Int32 } })
    .lazy();
  const floored = (v, list) =>
    pl
      .when(pl.col(v).isNan().or(pl.col(v).ltEq(f32(1.0e-30))))
      .then(f32(1.0e-30))
      .otherwise(pl.col(v))
      .alias(list);
  const monthly = pl
    .scanCSV(path.join(data, 'PM_Jorv_*1KM.*.csv'), { hasHeader: true, schema, includeFilePaths: 'file' })
    .join(fileFrame, { on: 'file', how: 'inner' })
    .select(
      'domain',
      't',
      pl.col('GridX').alias('ix'),
      pl.col('GridY').alias('iy'),
      ...lists.map(({ name, list }) => floored(name, list)),
    );

  // One row per cell listed in some month of its domain, value column k as
  // the list v<k> of its 36 months. A cell listed in all 36 months takes its
  // lists from one grouping; in any other cell a month without the cell's
  // line gives 0.0 (the cell's rows against all 36 months).
  const keys = ['domain', 'ix', 'iy'];
  const grouped = await monthly
    .groupBy(keys, false)
    .agg(...lists.map(({ list }) => pl.col(list).sortBy('t')), pl.len().alias('months'))
    .collect();
  const months36 = pl.lit(MONTHS).cast(pl.UInt32);
  const partial = grouped.filter(pl.col('months').neq(months36)).select(...keys);
  let cells = grouped.filter(pl.col('months').eq(months36)).select(...keys, ...lists.map(({ list }) => list));
  if (partial.height > 0) {
    const monthFrame = pl.DataFrame({ t: Array.from({ length: MONTHS }, (_, i) => i) }, { schema: { t: pl.Int32 } });
    const filled = await partial
      .lazy()
      .join(monthFrame.lazy(), { how: 'cross' })
      .join(monthly, { on: [...keys, 't'], how: 'left' })
      .groupBy(keys, false)
      .agg(...lists.map(({ list }) => pl.col(list).fillNull(f32(0.0)).sortBy('t')))
      .collect();
    cells = pl.concat([cells, filled.select(...keys, ...lists.map(({ list }) => list))]);
  }
  step(`${cells.height} cells listed`);

  // The record table, read as gridmean reads it: the located columns as
  // 4-byte reals or integers, by latitude and longitude where it has both,
  // by cell otherwise.
  const recNames = header(records);
  const has = new Set(recNames);
  const byPlace = has.has('latitude') && has.has('longitude');
  const need = ['idnumber', 'year.in', 'month.in', 'year.out', 'month.out'].concat(
    byPlace ? ['latitude', 'longitude'] : ['GridX', 'GridY', 'which.bb'],
  );
  for (const n of need) if (!has.has(n)) throw new Error(`${records}: no column ${n}`);
  const types = {
    idnumber: pl.Int64,
    'year.in': pl.Int32,
    'month.in': pl.Int32,
    'year.out': pl.Int32,
    'month.out': pl.Int32,
    latitude: pl.Float32,
    longitude: pl.Float32,
    GridX: pl.Int32,
    GridY: pl.Int32,
    'which.bb': pl.String,
  };
  const recSchema = {};
  for (const n of recNames) recSchema[n] = types[n] ?? pl.String;
  const rec = pl
    .scanCSV(records, { hasHeader: true, schema: recSchema })
    .select(...need.map((n) => pl.col(n)))
    .withRowIndex('rn');

  // The projection, in 8-byte reals with gridmean's pi. The cone's constants
  // are computed by Polars too (the same mathematics library as the records'
  // expressions), once.
  const rad = (e) => e.mul(f64(PI)).div(f64(180.0));
  const tcone = (phi) => f64(PI / 4.0).sub(phi.div(f64(2.0))).tan();
  const coneFrame = pl
    .DataFrame(
      { phi1: [30.0], phi2: [60.0], phi0: [37.0] },
      { schema: { phi1: pl.Float32, phi2: pl.Float32, phi0: pl.Float32 } },
    )
    .select(
      rad(pl.col('phi1').cast(pl.Float64)).alias('phi1'),
      rad(pl.col('phi2').cast(pl.Float64)).alias('phi2'),
      rad(pl.col('phi0').cast(pl.Float64)).alias('phi0'),
    )
    .select(
      pl.col('phi1').cos().alias('m1'),
      pl.col('phi2').cos().alias('m2'),
      tcone(pl.col('phi1')).alias('t1'),
      tcone(pl.col('phi2')).alias('t2'),
      tcone(pl.col('phi0')).alias('t0'),
    );
  // n = ln(m1 / m2) / ln(t1 / t2), in one division as gridmean does.
  const c0 = coneFrame.row(0);
  const [m1, m2, t1, t2, t0] = c0;
  const lnFrame = pl
    .DataFrame({ a: [m1 / m2], b: [t1 / t2] }, { schema: { a: pl.Float64, b: pl.Float64 } })
    .select(pl.col('a').log().alias('la'), pl.col('b').log().alias('lb'));
  const [la, lb] = lnFrame.row(0);
  const n = la / lb;
  const powFrame = pl
    .DataFrame({ t1: [t1], t0: [t0] }, { schema: { t1: pl.Float64, t0: pl.Float64 } })
    .select(pl.col('t1').pow(n).alias('p1'), pl.col('t0').pow(n).alias('p0'));
  const [p1, p0] = powFrame.row(0);
  const aF = RADIUS * (m1 / (n * p1));
  const rho0 = aF * p0;
  const lon0 = (-120.5 * PI) / 180.0;
  step('cone');

  let placed;
  if (byPlace) {
    const rho = f64(aF).mul(tcone(rad(pl.col('latitude').cast(pl.Float64))).pow(n));
    const theta = f64(n).mul(rad(pl.col('longitude').cast(pl.Float64)).sub(f64(lon0)));
    const projected = rec.withColumns(rho.alias('rho'), theta.alias('theta')).withColumns(
      pl.col('rho').mul(pl.col('theta').sin()).alias('x'),
      f64(rho0).sub(pl.col('rho').mul(pl.col('theta').cos())).alias('y'),
    );
    // km - origin + 1 for each domain (columns cx<d>, cy<d>), whether it
    // lies in the domain (in<d>), then the first domain holding it.
    const cand = (metres, origin) => pl.col(metres).div(f64(1000.0)).sub(f64(origin)).add(f64(1.0));
    const withCand = projected.withColumns(
      ...DOMAINS.flatMap(([, x0, y0], d) => [cand('x', x0).alias(`cx${d}`), cand('y', y0).alias(`cy${d}`)]),
    );
    const withInside = withCand.withColumns(
      ...DOMAINS.map(([, , , nx, ny], d) => {
        const cx = pl.col(`cx${d}`);
        const cy = pl.col(`cy${d}`);
        return cx.gtEq(f64(1.0)).and(cx.lt(f64(nx + 1))).and(cy.gtEq(f64(1.0))).and(cy.lt(f64(ny + 1))).alias(`in${d}`);
      }),
    );
    const pick = (what) => {
      let e = pl.when(pl.col('in0')).then(what(0));
      for (let d = 1; d < DOMAINS.length; ++d) e = e.when(pl.col(`in${d}`)).then(what(d));
      return e.otherwise(pl.lit(null).cast(pl.Int32));
    };
    placed = withInside.select(
      'rn',
      'idnumber',
      'year.in',
      'month.in',
      'year.out',
      'month.out',
      pick((d) => i32(d + 1)).alias('domain'),
      pick((d) => pl.col(`cx${d}`).floor().cast(pl.Int32)).alias('ix'),
      pick((d) => pl.col(`cy${d}`).floor().cast(pl.Int32)).alias('iy'),
    );
  } else {
    const bb = pl.col('which.bb');
    let code = pl.when(bb.eq(pl.lit(DOMAINS[0][0]))).then(i32(1));
    for (let d = 1; d < DOMAINS.length; ++d) code = code.when(bb.eq(pl.lit(DOMAINS[d][0]))).then(i32(d + 1));
    const withCode = rec.withColumns(code.otherwise(pl.lit(null).cast(pl.Int32)).alias('domain'));
    let ok = pl.lit(false);
    DOMAINS.forEach(([, , , nx, ny], d) => {
      ok = ok.or(
        pl
          .col('domain')
          .eq(i32(d + 1))
          .and(pl.col('GridX').gtEq(i32(1)))
          .and(pl.col('GridX').ltEq(i32(nx)))
          .and(pl.col('GridY').gtEq(i32(1)))
          .and(pl.col('GridY').ltEq(i32(ny))),
      );
    });
    placed = withCode
      .filter(ok)
      .select('rn', 'idnumber', 'year.in', 'month.in', 'year.out', 'month.out', 'domain',
        pl.col('GridX').alias('ix'), pl.col('GridY').alias('iy'));
  }

  // The window in months from 2000-01, clipped to the 36 months; a record
  // is located when its cell is listed and its window holds a month.
  const first = pl
    .when(pl.col('year.in').lt(i32(FIRST_YEAR)))
    .then(i32(0))
    .otherwise(pl.col('year.in').sub(i32(FIRST_YEAR)).mul(i32(12)).add(pl.col('month.in')).sub(i32(1)));
  const end = pl.col('year.out').sub(i32(FIRST_YEAR)).mul(i32(12)).add(pl.col('month.out')).sub(i32(1));
  const lastExpr = pl.when(end.gt(i32(MONTHS - 1))).then(i32(MONTHS - 1)).otherwise(end);
  const located = placed
    .filter(pl.col('domain').isNotNull())
    .withColumns(first.alias('first'), lastExpr.alias('last'))
    .filter(pl.col('last').gtEq(pl.col('first')))
    .join(cells.lazy(), { on: keys, how: 'inner', maintainOrder: 'left' })
    .select(
      'idnumber',
      'year.in',
      'month.in',
      'year.out',
      'month.out',
      'ix',
      'iy',
      ...lists.map(({ list }) =>
        pl.col(list).lst.slice(pl.col('first'), pl.col('last').sub(pl.col('first')).add(i32(1))).alias(list),
      ),
    );
  const table = await located.collect();
  step(`located ${table.height} records`);

  // The summary: a list mean of a 4-byte list sums in 4-byte reals.
  table
    .select(
      pl.col('idnumber'),
      pl.col('ix').alias('GridX'),
      pl.col('iy').alias('GridY'),
      ...lists.map(({ name, list }) => pl.col(list).lst.mean().alias(name)),
    )
    .writeCSV(path.join(out, 'summary.csv'));
  step('summary.csv');

  // The series files, each value column through the same 36 expressions.
  const window = [
    pl.col('idnumber').alias('id'),
    pl.col('year.in').alias('YY_in'),
    pl.col('month.in').alias('MM_in'),
    pl.col('year.out').alias('YY_out'),
    pl.col('month.out').alias('MM_out'),
  ];
  const monthExprs = Array.from({ length: MONTHS }, (_, i) =>
    pl.col('s').lst.get(pl.lit(i).cast(pl.Int64)).alias(`t${i + 1}`),
  );
  for (const { name, list } of lists) {
    table
      .select(...window, pl.col(list).alias('s'))
      .select('id', 'YY_in', 'MM_in', 'YY_out', 'MM_out', ...monthExprs)
      .writeCSV(path.join(out, `${name}.csv`));
    step(`${name}.csv`);
  }
}

main().catch((e) => {
  process.stderr.write(`peer.mjs: ${e.message}\n`);
  process.exit(2);
});
